#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RegistryStore.h"

// A registry held in memory: the tests' registry, and the base of a registry kept in a file.
// Key and value names compare without regard to letter case, as the registry's do; subkeys
// enumerate in the order they were added.
class MemoryRegistry : public RegistryStore {
 public:
  struct Value {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    bool unreadable = false;  // exists, but fetching its data fails
  };
  struct Node {
    std::string name;
    std::vector<std::unique_ptr<Node>> subkeys;
    std::vector<Value> values;

    Node* Subkey(const std::string& name) const;
    Value* FindValue(const std::string& name);
  };

  std::unique_ptr<RegistryKey> OpenKey(RegRoot root, const std::string& path, RegAccess access, bool create) override;

  // Building a registry (tests, loading a file): missing keys are created on the way.
  Node& AddKey(RegRoot root, const std::string& path);
  Value& Set(RegRoot root, const std::string& path, const std::string& name, uint32_t type, std::vector<uint8_t> data);
  Value& SetText(RegRoot root, const std::string& path, const std::string& name, const std::string& text,
                 uint32_t type = REG_SZ);
  Value& SetBinary(RegRoot root, const std::string& path, const std::string& name, std::vector<uint8_t> data);
  Value& SetDword(RegRoot root, const std::string& path, const std::string& name, uint32_t value);

  // The tree under a root key, for a store that saves and loads it.
  Node& Root(RegRoot root) { return roots_[root]; }
  const std::map<RegRoot, Node>& Roots() const { return roots_; }

  // When set, no key opens with full access: a user without administrator rights.
  bool writeProtected = false;
  // When set, no key under HKEY_LOCAL_MACHINE opens with full access: a standard user of today's Windows.
  bool machineWriteProtected = false;

 protected:
  // Called after every change made through an open key; false makes that change fail.
  // A store kept in a file saves itself here.
  virtual bool Commit() { return true; }

 private:
  class Key;
  Node* Find(RegRoot root, const std::string& path, bool create);

  std::map<RegRoot, Node> roots_;
};
