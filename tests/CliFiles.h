#pragma once
// What the tests that run tamrick-cli as a process share: a run's result, a file's bytes, and
// Intel HEX text for an image.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli_files {

struct Result {
  int code;
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One data record per 16 bytes from `address`, then the end record; `badChecksum` spoils every
// record's checksum.
inline std::string Hex(uint16_t address, const std::vector<uint8_t>& bytes, bool badChecksum = false) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 16) {
    const size_t count = std::min<size_t>(16, bytes.size() - at);
    const unsigned where = address + unsigned(at);
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X00", unsigned(count), where);
    text += field;
    unsigned sum = unsigned(count) + (where >> 8) + (where & 0xFF);
    for (size_t i = at; i < at + count; ++i) {
      std::snprintf(field, sizeof field, "%02X", bytes[i]);
      text += field;
      sum += bytes[i];
    }
    std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF) + (badChecksum ? 1 : 0)) & 0xFF);
    text += field;
  }
  return text + ":00000001FF\n";
}

// Reads lines from a program's output until one contains `text` (true) or the output ends.
inline bool ReadUntil(std::FILE* out, const std::string& text, std::string& seen) {
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    seen += line;
    if (std::string(line).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace cli_files
