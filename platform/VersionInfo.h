#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The executable's version resource: its fixed file information and its string table
// (language 0x0409, code page 1252).
struct VersionInfo {
  static constexpr uint32_t kDebugFlag = 0x1;  // VS_FF_DEBUG

  uint16_t fileVersion[4] = {1, 0, 0, 0};
  uint16_t productVersion[4] = {1, 0, 0, 0};
  uint32_t fileFlagsMask = 0x3F;
  uint32_t fileFlags = 0;
  uint32_t fileOS = 0x00040004;  // VOS_NT_WINDOWS32
  uint32_t fileType = 0x1;       // VFT_APP
  std::vector<std::pair<std::string, std::string>> strings;

  // A string entry by name, letter case ignored as the resource lookup does; nothing if absent.
  std::optional<std::string> Query(const std::string& name) const;
  bool DebugBuild() const { return (fileFlags & kDebugFlag) != 0; }

  // The program's own resource, compiled in.
  static const VersionInfo& Program();
};

// "1.0.0.0" -> "1.00": cut at the last dot, then join what stands either side of the
// remaining last dot.
std::string ShortVersion(const std::string& fileVersion);
