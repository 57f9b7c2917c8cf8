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

// An NT "Configuration Data": a full resource descriptor, its first partial descriptor's start
// address at byte 20.
inline std::vector<uint8_t> ConfigData(uint16_t address, size_t size = 48) {
  std::vector<uint8_t> data(size, 0);
  const uint8_t header[] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 1, 1, 0x11, 0};
  for (size_t i = 0; i < sizeof header && i < size; ++i) data[i] = header[i];
  data[20] = uint8_t(address);
  data[21] = uint8_t(address >> 8);
  return data;
}

// Where the NT family's port discovery looks. HARDWARE is volatile, and so must its subkeys be;
// wine lists no adapter of its own.
inline const std::string kMultifunctionAdapters = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter";

// A parallel controller of an adapter, with this "Configuration Data" (none: the value is missing).
inline bool AddParallelController(const std::string& adapter, const std::string& controller,
                                  const std::vector<uint8_t>* config) {
  const std::string controllers = kMultifunctionAdapters + "\\" + adapter + "\\ParallelController";
  const std::string key = controllers + "\\" + controller;
  return CreateKey(HKEY_LOCAL_MACHINE, kMultifunctionAdapters, REG_OPTION_VOLATILE) &&
         CreateKey(HKEY_LOCAL_MACHINE, kMultifunctionAdapters + "\\" + adapter, REG_OPTION_VOLATILE) &&
         CreateKey(HKEY_LOCAL_MACHINE, controllers, REG_OPTION_VOLATILE) &&
         WriteText(HKEY_LOCAL_MACHINE, key, "Identifier", "PARALLEL1", REG_OPTION_VOLATILE) &&
         (!config || WriteValue(HKEY_LOCAL_MACHINE, key, "Configuration Data", REG_FULL_RESOURCE_DESCRIPTOR, *config,
                                REG_OPTION_VOLATILE));
}

// The folder the test program runs from, without a trailing backslash.
inline std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of('\\'));
}
