#include "LoaderImage.h"

#include "F1unit.h"
#include "FastLoaderLines.h"

namespace loadertest {

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<HexRecord> ParseRecord(const std::string& line) {
  if (line.size() < 11 || line[0] != ':' || line.size() % 2 != 1) return std::nullopt;
  std::vector<int> bytes;
  for (std::size_t i = 1; i < line.size(); i += 2) {
    const int high = Digit(line[i]);
    const int low = Digit(line[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(high * 16 + low);
  }
  HexRecord record;
  record.count = bytes[0];
  if (bytes.size() != static_cast<std::size_t>(record.count) + 5) return std::nullopt;
  record.address = bytes[1] * 256 + bytes[2];
  record.type = bytes[3];
  for (int i = 0; i < record.count; ++i) record.data.push_back(static_cast<uint8_t>(bytes[4 + i]));
  record.checksum = bytes.back();
  int sum = 0;
  for (int b : bytes) sum += b;
  record.checksumOk = sum % 256 == 0;
  return record;
}

std::vector<std::string> EmbeddedLines() { return {LoaderLines, LoaderLines + LoaderLineCount}; }
std::vector<std::string> FastEmbeddedLines() { return {FastLoaderLines, FastLoaderLines + FastLoaderLineCount}; }

std::map<int, uint8_t> ImageBytes(const std::vector<std::string>& lines) {
  std::map<int, uint8_t> image;
  for (const std::string& line : lines) {
    const auto record = ParseRecord(line);
    if (!record || record->type != 0) break;
    for (int i = 0; i < record->count; ++i) image[record->address + i] = record->data[i];
  }
  return image;
}

}  // namespace loadertest
