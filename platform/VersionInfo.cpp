#include "VersionInfo.h"

#include "CaseInsensitive.h"

std::optional<std::string> VersionInfo::Query(const std::string& name) const {
  for (const auto& [key, value] : strings)
    if (SameIgnoringCase(key, name)) return value;
  return std::nullopt;
}

const VersionInfo& VersionInfo::Program() {
  static const VersionInfo info = [] {
    VersionInfo v;
    v.strings = {
        {"CompanyName", "Brinmore"},
        {"FileDescription", ""},
        {"FileVersion", "1.0.0.0"},
        {"InternalName", ""},
        {"LegalCopyright", "Tamrick, made by the Brinmore team"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "Tamrick.exe"},
        {"ProductName", "Brinmore Programmer"},
        {"ProductVersion", "1.00"},
        {"Comments", "For the latest information about the Harbisk project please visit"},
    };
    return v;
  }();
  return info;
}

std::string ShortVersion(const std::string& fileVersion) {
  const size_t cut = fileVersion.rfind('.');
  const std::string s = cut == std::string::npos ? std::string() : fileVersion.substr(0, cut);
  const size_t dot = s.rfind('.');
  if (dot == std::string::npos) return s;
  return s.substr(0, dot) + s.substr(dot + 1);
}
