#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProgramVersion.h"

// The executable's version resource: its fixed file information and its string table
// (language 0x0409, code page 1252).
struct VersionInfo {
  static constexpr uint32_t kDebugFlag = 0x1;  // VS_FF_DEBUG

  uint16_t fileVersion[4] = {TAMRICK_VERSION_WORDS};
  uint16_t productVersion[4] = {TAMRICK_VERSION_WORDS};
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
  // The running executable's resource: on Windows read from the executable itself (Program() only
  // when it carries none), elsewhere Program().
  static const VersionInfo& Running();
#ifdef _WIN32
  // An executable's version resource, its strings from the block "040904E4"; nothing when the file
  // has no resource.
  static std::optional<VersionInfo> OfFile(const std::string& path);
#endif
};

// "1.0.0.0" -> "1.00": cut at the last dot, then join what stands either side of the
// remaining last dot.
std::string ShortVersion(const std::string& fileVersion);
