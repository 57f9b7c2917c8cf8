#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Keys and values the tests write into the system's own registry, and take away again.

inline bool WriteValue(HKEY root, const std::string& path, const std::string& name, DWORD type,
                       const std::vector<uint8_t>& data, DWORD options = REG_OPTION_NON_VOLATILE) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG result = RegSetValueExA(key, name.c_str(), 0, type, data.data(), DWORD(data.size()));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

inline bool WriteText(HKEY root, const std::string& path, const std::string& name, const std::string& text,
                      DWORD options = REG_OPTION_NON_VOLATILE) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return WriteValue(root, path, name, REG_SZ, data, options);
}

inline bool CreateKey(HKEY root, const std::string& path, DWORD options = REG_OPTION_NON_VOLATILE) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

inline void DeleteKeyTree(HKEY root, const std::string& path) {
  static_cast<void>(RegDeleteTreeA(root, path.c_str()));
  static_cast<void>(RegDeleteKeyA(root, path.c_str()));
}

inline bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// 16-bit little-endian words.
inline std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> data;
  for (uint16_t w : words) {
    data.push_back(uint8_t(w));
    data.push_back(uint8_t(w >> 8));
  }
  return data;
}

// The folder the test program runs from, without a trailing backslash.
inline std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of('\\'));
}
