#pragma once
#include <algorithm>
#include <cctype>
#include <string>

// Names compared as Windows compares registry keys and resource names: letter case ignored.
inline bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
