#include "PortAddress.h"

#include <algorithm>
#include <cstdio>

std::optional<uint16_t> ParsePortAddress(const std::string& text) {
  if (text.size() < 3 || text.size() > 6 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0))
    return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | uint32_t(digit);
  }
  return uint16_t(value);
}

std::vector<uint16_t> ParsePortList(const std::string& text) {
  std::vector<uint16_t> addresses;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::optional<uint16_t> address = ParsePortAddress(text.substr(start, end - start));
    if (address && *address >= kLowestPortAddress &&
        std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
      addresses.push_back(*address);
    start = end + 1;
  }
  return addresses;
}

std::string PortListText(const std::vector<uint16_t>& addresses) {
  std::string text;
  for (const uint16_t address : addresses) {
    char word[8];
    std::snprintf(word, sizeof word, "0x%04X", unsigned(address));
    if (!text.empty()) text += ',';
    text += word;
  }
  return text;
}
