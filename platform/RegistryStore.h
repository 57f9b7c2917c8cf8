#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RegistryTypes.h"

// A registry backend: keys under the root keys, each holding named values of a registry type.
// Names and paths are 8-bit texts; paths are relative to the root, parts separated by '\'.
// The accessor (TRegistry) turns these results into the registry layer's errors.

enum class RegAccess { Read, Full };

struct RegValueInfo {
  uint32_t type = REG_NONE;
  uint32_t size = 0;  // bytes; text values count their terminating zero
};

// One open key. It stays valid while its store lives.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Subkey names in the registry's enumeration order.
  virtual std::vector<std::string> SubkeyNames() = 0;
  virtual bool SubkeyExists(const std::string& path) = 0;
  // Nothing when the value does not exist.
  virtual std::optional<RegValueInfo> ValueInfo(const std::string& name) = 0;
  // Nothing when the value cannot be fetched.
  virtual std::optional<std::vector<uint8_t>> GetValue(const std::string& name) = 0;
  // False when the value cannot be stored (key opened for reading, store not writable).
  virtual bool SetValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) = 0;
};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  // Nothing when the key does not exist (and create is false or not permitted) or the access is refused.
  virtual std::unique_ptr<RegistryKey> OpenKey(RegRoot root, const std::string& path, RegAccess access,
                                               bool create) = 0;
  // A problem found with the store's own keeping when it was opened (a damaged file put aside), told
  // once: the text for the user, or empty.
  virtual std::string TakeOpenProblem() { return {}; }
  // Why the last change could not be kept, naming what failed and the system's reason; empty when the
  // store cannot tell.
  virtual std::string ChangeFailure() const { return {}; }
};

// Data of a text value as the registry stores it: the bytes and a terminating zero.
std::vector<uint8_t> RegTextData(const std::string& text);
// Data of a REG_DWORD value: four bytes, little-endian.
std::vector<uint8_t> RegDwordData(uint32_t value);
