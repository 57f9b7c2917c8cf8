#pragma once
// The images of the full-card figures: bench/fullcard measures them, tests/commands/BudgetTest.cpp holds
// them to their budgets, so both must program the same bytes.
#include <QChar>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace fullcard {

// Intel HEX lines for a whole image of pseudo-random bytes; the flash's have no 0xFF, so that every
// byte is written.
inline std::vector<std::string> ImageLines(int size, uint32_t seed, bool noErased) {
  std::vector<std::string> lines;
  uint32_t state = seed;
  for (int at = 0; at < size; at += 16) {
    QString line = QString(":10%1").arg(at, 4, 16, QChar('0')) + "00";
    uint32_t sum = 0x10 + (at >> 8) + (at & 0xFF);
    for (int i = 0; i < 16; ++i) {
      state = state * 1664525 + 1013904223;
      uint8_t b = uint8_t(state >> 24);
      if (noErased && b == 0xFF) b = 0xFE;
      line += QString("%1").arg(b, 2, 16, QChar('0'));
      sum += b;
    }
    lines.push_back((line + QString("%1").arg((0x100 - (sum & 0xFF)) & 0xFF, 2, 16, QChar('0'))).toUpper().toStdString());
  }
  lines.push_back(":00000001FF");
  return lines;
}

}  // namespace fullcard
