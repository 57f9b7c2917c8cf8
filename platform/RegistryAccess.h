#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RegistryStore.h"

// The registry accessor's checks on 8-bit texts, without Qt: one open key at a time under a
// root key. Failures that the callers must see are raised as Exception with "Invalid data type
// for '%s'", "Failed to get data for '%s'" or "Failed to set data for '%s'". TRegistry is this
// with Qt's texts; the port discovery walks use it directly.
class RegistryAccess {
 public:
  // A null store is a registry in which no key opens.
  explicit RegistryAccess(RegistryStore* store, RegRoot root = HKEY_LOCAL_MACHINE) : store_(store), root_(root) {}
  RegistryAccess(const RegistryAccess&) = delete;
  RegistryAccess& operator=(const RegistryAccess&) = delete;

  RegRoot RootKey() const { return root_; }
  // Closes the open key first.
  void SetRootKey(RegRoot root);

  // Open a key by its path from the root key (a leading '\' is allowed), closing the one that
  // was open. A key that does not open leaves none open: it shows no values and no subkeys.
  bool OpenKey(const std::string& key, bool canCreate);  // full access
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey() { key_.reset(); }
  bool HasCurrentKey() const { return key_ != nullptr; }

  std::vector<std::string> GetKeyNames() const;
  bool KeyExists(const std::string& key) const;
  bool ValueExists(const std::string& name) const;
  // REG_NONE when the value does not exist.
  uint32_t GetDataType(const std::string& name) const;
  // Size in bytes; -1 when the value does not exist.
  int GetDataSize(const std::string& name) const;

  // Accepted for REG_SZ and REG_EXPAND_SZ; the text ends at its first zero. A value that does
  // not exist reads as empty text.
  std::string ReadString(const std::string& name) const;
  // Accepted for every type but REG_SZ, REG_EXPAND_SZ and REG_DWORD, and only when the data fit
  // the buffer. Returns the size read; 0 when the value does not exist.
  int ReadBinaryData(const std::string& name, void* buffer, int bufSize) const;
  void WriteString(const std::string& name, const std::string& value);

 private:
  bool Open(const std::string& key, RegAccess access, bool create);

  RegistryStore* store_;
  RegRoot root_;
  std::unique_ptr<RegistryKey> key_;
};
