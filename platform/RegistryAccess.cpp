#include "RegistryAccess.h"

#include <cstring>

#include "Exception.h"

namespace {

[[noreturn]] void Raise(const char* what, const std::string& name) {
  throw Exception(std::string(what) + " '" + name + "'");
}

}  // namespace

void RegistryAccess::SetRootKey(RegRoot root) {
  CloseKey();
  root_ = root;
}

bool RegistryAccess::Open(const std::string& key, RegAccess access, bool create) {
  CloseKey();
  std::string path = key;
  if (!path.empty() && path.front() == '\\') path.erase(0, 1);
  if (store_) key_ = store_->OpenKey(root_, path, access, create);
  return key_ != nullptr;
}

bool RegistryAccess::OpenKey(const std::string& key, bool canCreate) { return Open(key, RegAccess::Full, canCreate); }

bool RegistryAccess::OpenKeyReadOnly(const std::string& key) { return Open(key, RegAccess::Read, false); }

std::vector<std::string> RegistryAccess::GetKeyNames() const {
  return key_ ? key_->SubkeyNames() : std::vector<std::string>{};
}

bool RegistryAccess::KeyExists(const std::string& key) const { return key_ && key_->SubkeyExists(key); }

bool RegistryAccess::ValueExists(const std::string& name) const { return key_ && key_->ValueInfo(name).has_value(); }

uint32_t RegistryAccess::GetDataType(const std::string& name) const {
  if (!key_) return REG_NONE;
  const auto info = key_->ValueInfo(name);
  return info ? info->type : REG_NONE;
}

int RegistryAccess::GetDataSize(const std::string& name) const {
  if (!key_) return -1;
  const auto info = key_->ValueInfo(name);
  return info ? int(info->size) : -1;
}

std::string RegistryAccess::ReadString(const std::string& name) const {
  if (!key_) return {};
  const auto info = key_->ValueInfo(name);
  if (!info) return {};
  if (info->type != REG_SZ && info->type != REG_EXPAND_SZ) Raise("Invalid data type for", name);
  const auto data = key_->GetValue(name);
  if (!data) Raise("Failed to get data for", name);
  // The text ends at its terminating zero, or with the data when that is missing.
  size_t length = 0;
  while (length < data->size() && (*data)[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(data->data()), length);
}

int RegistryAccess::ReadBinaryData(const std::string& name, void* buffer, int bufSize) const {
  if (!key_) return 0;
  const auto info = key_->ValueInfo(name);
  if (!info) return 0;
  const bool refused = info->type == REG_SZ || info->type == REG_EXPAND_SZ || info->type == REG_DWORD;
  if (refused || bufSize < 0 || info->size > uint32_t(bufSize)) Raise("Invalid data type for", name);
  const auto data = key_->GetValue(name);
  // The value changed size between the two looks: as good as not fetched.
  if (!data || data->size() > size_t(bufSize)) Raise("Failed to get data for", name);
  if (!data->empty()) std::memcpy(buffer, data->data(), data->size());
  return int(data->size());
}

void RegistryAccess::WriteString(const std::string& name, const std::string& value) {
  if (!key_ || !key_->SetValue(name, REG_SZ, RegTextData(value))) Raise("Failed to set data for", name);
}
