#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// "0A": a byte in two upper-case hexadecimal digits.
inline std::string Hex2(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", unsigned(value & 0xFF));
  return text;
}

// "0x0123": an address, at least four digits.
inline std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
  return text;
}
