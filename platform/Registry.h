#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "RegistryAccess.h"

// The registry accessor: one open key at a time under a root key, values read and written with
// the registry layer's checks (RegistryAccess, here with Qt's texts). Failures that the callers
// must see are raised as Exception with "Invalid data type for '%s'", "Failed to get data for
// '%s'" or "Failed to set data for '%s'".
// Texts are 8-bit: converted with the local 8-bit encoding (the ANSI code page on Windows).
class TRegistry {
 public:
  // A null store is a registry in which no key opens.
  explicit TRegistry(RegistryStore* store, RegRoot root = HKEY_LOCAL_MACHINE) : access_(store, root) {}
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  RegRoot RootKey() const { return access_.RootKey(); }
  // Closes the open key first.
  void SetRootKey(RegRoot root) { access_.SetRootKey(root); }

  // Open a key by its path from the root key, closing the one that was open. A key that does not
  // open leaves none open: it shows no values and no subkeys.
  bool OpenKey(const QString& key, bool canCreate);  // full access
  bool OpenKeyReadOnly(const QString& key);
  void CloseKey() { access_.CloseKey(); }
  bool HasCurrentKey() const { return access_.HasCurrentKey(); }

  // Subkey names of the open key, in the registry's enumeration order.
  QStringList GetKeyNames() const;
  bool KeyExists(const QString& key) const;
  bool ValueExists(const QString& name) const;
  // REG_NONE when the value does not exist.
  uint32_t GetDataType(const QString& name) const;
  // Size in bytes; -1 when the value does not exist.
  int GetDataSize(const QString& name) const;

  // Accepted for REG_SZ and REG_EXPAND_SZ. A value that does not exist reads as empty text.
  QString ReadString(const QString& name) const;
  // Accepted for every type but REG_SZ, REG_EXPAND_SZ and REG_DWORD, and only when the data fit
  // the buffer. Returns the size read; 0 when the value does not exist.
  int ReadBinaryData(const QString& name, void* buffer, int bufSize) const;
  void WriteString(const QString& name, const QString& value);

 private:
  RegistryAccess access_;
};
