#pragma once
// A small Intel HEX reader of the tests' own, independent of the programmer's THexFile, so that a fault in one
// cannot hide one in the other.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace loadertest {

struct HexRecord {
  int count = 0;
  int address = 0;
  int type = 0;
  std::vector<uint8_t> data;
  int checksum = 0;
  bool checksumOk = false;
};

// Parses one record written in upper-case hexadecimal; nullopt when the line is not such a record (lower-case
// digits, odd length, a length field that does not match, ...).
std::optional<HexRecord> ParseRecord(const std::string& line);

// The lines of the loader as the programmer embeds them.
std::vector<std::string> EmbeddedLines();
// The fast loader's lines.
std::vector<std::string> FastEmbeddedLines();

// Address -> byte of every data record, up to the end-of-file record.
std::map<int, uint8_t> ImageBytes(const std::vector<std::string>& lines);

}  // namespace loadertest
