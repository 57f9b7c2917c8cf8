#include "VersionInfo.h"

#include "CaseInsensitive.h"

#ifdef _WIN32
#include <cstring>
#include <cwchar>
#include <vector>

#include "WindowsText.h"
#endif

std::optional<std::string> VersionInfo::Query(const std::string& name) const {
  for (const auto& [key, value] : strings)
    if (SameIgnoringCase(key, name)) return value;
  return std::nullopt;
}

const VersionInfo& VersionInfo::Program() {
  static const VersionInfo info = [] {
    VersionInfo v;
    v.strings = {
        {"CompanyName", TAMRICK_COMPANY_NAME},
        {"FileDescription", TAMRICK_FILE_DESCRIPTION},
        {"FileVersion", TAMRICK_FILE_VERSION},
        {"InternalName", TAMRICK_INTERNAL_NAME},
        {"LegalCopyright", TAMRICK_LEGAL_COPYRIGHT},
        {"LegalTrademarks", TAMRICK_LEGAL_TRADEMARKS},
        {"OriginalFilename", TAMRICK_ORIGINAL_FILENAME},
        {"ProductName", TAMRICK_PRODUCT_NAME},
        {"ProductVersion", TAMRICK_PRODUCT_VERSION},
        {"Comments", TAMRICK_COMMENTS},
    };
    return v;
  }();
  return info;
}

#ifdef _WIN32
namespace {

// The names VersionInfo::Program() answers to: the ones a version resource is asked for.
constexpr const char* kStringNames[] = {"CompanyName",      "FileDescription", "FileVersion",
                                        "InternalName",     "LegalCopyright",  "LegalTrademarks",
                                        "OriginalFilename", "ProductName",     "ProductVersion",
                                        "Comments"};

}  // namespace

std::optional<VersionInfo> VersionInfo::OfFile(const std::string& path) {
  const std::wstring name = WideText(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data())) return std::nullopt;

  VersionInfo info;
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const DWORD words[4] = {fixed->dwFileVersionMS, fixed->dwFileVersionLS, fixed->dwProductVersionMS,
                            fixed->dwProductVersionLS};
    for (int i = 0; i < 4; ++i) {
      uint16_t* version = i < 2 ? info.fileVersion : info.productVersion;
      version[(i % 2) * 2] = HIWORD(words[i]);
      version[(i % 2) * 2 + 1] = LOWORD(words[i]);
    }
    info.fileFlagsMask = fixed->dwFileFlagsMask;
    info.fileFlags = fixed->dwFileFlags;
    info.fileOS = fixed->dwFileOS;
    info.fileType = fixed->dwFileType;
  }
  for (const char* entry : kStringNames) {
    const std::wstring query = L"\\StringFileInfo\\040904E4\\" + std::wstring(entry, entry + std::strlen(entry));
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && value) {
      const auto* text = static_cast<const wchar_t*>(value);
      info.strings.emplace_back(entry, Utf8Text(std::wstring(text, wcsnlen(text, length))));
    }
  }
  return info;
}

const VersionInfo& VersionInfo::Running() {
  static const VersionInfo info = [] {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);
    }
    return OfFile(Utf8Text(path)).value_or(Program());
  }();
  return info;
}
#else
const VersionInfo& VersionInfo::Running() { return Program(); }
#endif

std::string ShortVersion(const std::string& fileVersion) {
  const size_t cut = fileVersion.rfind('.');
  const std::string s = cut == std::string::npos ? std::string() : fileVersion.substr(0, cut);
  const size_t dot = s.rfind('.');
  if (dot == std::string::npos) return s;
  return s.substr(0, dot) + s.substr(dot + 1);
}
