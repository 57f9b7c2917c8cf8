#include "PlugAndPlayPorts.h"

#include <algorithm>

bool IsParallelPortName(const std::string& name) {
  if (name.size() < 4 || name.size() > 6) return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  if (upper(name[0]) != 'L' || upper(name[1]) != 'P' || upper(name[2]) != 'T') return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}
