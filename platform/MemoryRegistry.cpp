#include "MemoryRegistry.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "CaseInsensitive.h"

namespace {

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

MemoryRegistry::Node* Walk(MemoryRegistry::Node* node, const std::string& path, bool create) {
  for (const std::string& part : SplitPath(path)) {
    MemoryRegistry::Node* next = node->Subkey(part);
    if (!next) {
      if (!create) return nullptr;
      node->subkeys.push_back(std::make_unique<MemoryRegistry::Node>());
      next = node->subkeys.back().get();
      next->name = part;
    }
    node = next;
  }
  return node;
}

}  // namespace

MemoryRegistry::Node* MemoryRegistry::Node::Subkey(const std::string& name) const {
  for (const auto& key : subkeys)
    if (SameIgnoringCase(key->name, name)) return key.get();
  return nullptr;
}

MemoryRegistry::Value* MemoryRegistry::Node::FindValue(const std::string& name) {
  for (Value& value : values)
    if (SameIgnoringCase(value.name, name)) return &value;
  return nullptr;
}

class MemoryRegistry::Key final : public RegistryKey {
 public:
  Key(MemoryRegistry& store, Node& node, RegAccess access) : store_(store), node_(node), access_(access) {}

  std::vector<std::string> SubkeyNames() override {
    std::vector<std::string> names;
    for (const auto& key : node_.subkeys) names.push_back(key->name);
    return names;
  }

  bool SubkeyExists(const std::string& path) override {
    return !SplitPath(path).empty() && Walk(&node_, path, false) != nullptr;
  }

  std::optional<RegValueInfo> ValueInfo(const std::string& name) override {
    const Value* value = node_.FindValue(name);
    if (!value) return std::nullopt;
    return RegValueInfo{value->type, uint32_t(value->data.size())};
  }

  std::optional<std::vector<uint8_t>> GetValue(const std::string& name) override {
    const Value* value = node_.FindValue(name);
    if (!value || value->unreadable) return std::nullopt;
    return value->data;
  }

  bool SetValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) override {
    if (access_ != RegAccess::Full) return false;
    Value* value = node_.FindValue(name);
    if (value) {
      Value before = *value;
      value->type = type;
      value->data = data;
      value->unreadable = false;
      if (store_.Commit()) return true;
      *value = std::move(before);
      return false;
    }
    node_.values.push_back({name, type, data, false});
    if (store_.Commit()) return true;
    node_.values.pop_back();
    return false;
  }

 private:
  MemoryRegistry& store_;
  Node& node_;
  RegAccess access_;
};

MemoryRegistry::Node* MemoryRegistry::Find(RegRoot root, const std::string& path, bool create) {
  return Walk(&roots_[root], path, create);
}

std::unique_ptr<RegistryKey> MemoryRegistry::OpenKey(RegRoot root, const std::string& path, RegAccess access,
                                                     bool create) {
  if (access == RegAccess::Full && (writeProtected || (machineWriteProtected && root == HKEY_LOCAL_MACHINE)))
    return nullptr;
  Node* node = Find(root, path, false);
  if (!node && create && access == RegAccess::Full) {
    // The deepest key that exists already: the new ones hang below it.
    Node* parent = &roots_[root];
    for (const std::string& part : SplitPath(path)) {
      Node* next = parent->Subkey(part);
      if (!next) break;
      parent = next;
    }
    const size_t existing = parent->subkeys.size();
    node = Find(root, path, true);
    // A key that cannot be kept is not there, now or at the next open.
    if (!Commit()) {
      parent->subkeys.erase(parent->subkeys.begin() + std::ptrdiff_t(existing), parent->subkeys.end());
      return nullptr;
    }
  }
  if (!node) return nullptr;
  return std::make_unique<Key>(*this, *node, access);
}

MemoryRegistry::Node& MemoryRegistry::AddKey(RegRoot root, const std::string& path) { return *Find(root, path, true); }

MemoryRegistry::Value& MemoryRegistry::Set(RegRoot root, const std::string& path, const std::string& name,
                                           uint32_t type, std::vector<uint8_t> data) {
  Node& node = AddKey(root, path);
  Value* value = node.FindValue(name);
  if (!value) {
    node.values.push_back({name, type, {}, false});
    value = &node.values.back();
  }
  value->type = type;
  value->data = std::move(data);
  return *value;
}

MemoryRegistry::Value& MemoryRegistry::SetText(RegRoot root, const std::string& path, const std::string& name,
                                               const std::string& text, uint32_t type) {
  return Set(root, path, name, type, RegTextData(text));
}

MemoryRegistry::Value& MemoryRegistry::SetBinary(RegRoot root, const std::string& path, const std::string& name,
                                                 std::vector<uint8_t> data) {
  return Set(root, path, name, REG_BINARY, std::move(data));
}

MemoryRegistry::Value& MemoryRegistry::SetDword(RegRoot root, const std::string& path, const std::string& name,
                                                uint32_t value) {
  return Set(root, path, name, REG_DWORD, RegDwordData(value));
}
