#include "UserSettings.h"

#include <algorithm>

#include "Exception.h"
#include "RegistryAccess.h"

namespace settings {

namespace {

const char* const kRecentNames[] = {"RecentFlash", "RecentInt", "RecentExt"};

// Opens, for reading, the key that holds `name`; false, with no key open, when neither root has it.
bool OpenForRead(RegistryAccess& registry, const std::string& name) {
  for (const RegRoot root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    registry.SetRootKey(root);
    if (registry.OpenKeyReadOnly(kKey) && registry.ValueExists(name)) return true;
  }
  registry.CloseKey();
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 'a' - 'A') : char(c); };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
#else
  return a == b;
#endif
}

}  // namespace

void AddRecentFile(std::vector<std::string>& files, const std::string& file) {
  std::erase_if(files, [&](const std::string& entry) { return SameFile(entry, file); });
  files.insert(files.begin(), file);
  if (files.size() > size_t(kRecentFiles)) files.resize(kRecentFiles);
}

std::string RecentValueName(int slot, int index) { return kRecentNames[slot] + std::to_string(index + 1); }

std::optional<std::string> UserSettings::Read(const std::string& name, Failure& failure) const {
  RegistryAccess registry(store_, HKEY_CURRENT_USER);
  try {
    if (!OpenForRead(registry, name)) return std::nullopt;
    return registry.ReadString(name);
  } catch (const Exception& error) {
    failure = error.Message();
    return std::nullopt;
  }
}

Failure UserSettings::Write(const std::string& name, const std::string& value) {
  RegistryAccess registry(store_, HKEY_CURRENT_USER);
  try {
    // A key that does not open is reported by the write, with the registry's message.
    static_cast<void>(registry.OpenKey(kKey, true));
    registry.WriteString(name, value);
    return {};
  } catch (const Exception& error) {
    return WithChangeFailure(error.Message());
  }
}

Failure UserSettings::Remember(const std::string& name, const std::string& value) {
  if (!store_) return {};
  RegistryAccess registry(store_, HKEY_CURRENT_USER);
  try {
    bool unchanged = value.empty();
    if (OpenForRead(registry, name))
      unchanged = registry.GetDataType(name) == REG_SZ && registry.ReadString(name) == value;
    if (unchanged) return {};
  } catch (const Exception& error) {
    return WithChangeFailure(error.Message());
  }
  return Write(name, value);
}

bool UserSettings::ReadSwitch(const std::string& name, bool byDefault, Failure& failure) const {
  const std::optional<std::string> text = Read(name, failure);
  return text ? *text == "1" : byDefault;
}

std::optional<bool> UserSettings::ReadLockbits(Failure& failure) const {
  const std::optional<std::string> text = Read(kLockbits, failure);
  if (text == "1" || text == "0") return *text == "1";
  return std::nullopt;
}

std::string UserSettings::ReadDataDir(Failure& failure) const {
  return Read(kDataDir, failure).value_or(kDefaultDataDir);
}

std::vector<std::string> UserSettings::ReadRecentFiles(int slot, Failure& failure) const {
  std::vector<std::string> files;
  for (int i = 0; i < kRecentFiles; ++i) {
    const std::optional<std::string> file = Read(RecentValueName(slot, i), failure);
    if (file && !file->empty() && std::find(files.begin(), files.end(), *file) == files.end()) files.push_back(*file);
  }
  return files;
}

Failure UserSettings::RememberRecentFiles(int slot, const std::vector<std::string>& files) {
  Failure first;
  for (int i = 0; i < kRecentFiles; ++i) {
    Failure failure = Remember(RecentValueName(slot, i), i < int(files.size()) ? files[i] : std::string());
    if (first.empty()) first = std::move(failure);
  }
  return first;
}

Failure UserSettings::WithChangeFailure(const std::string& message) const {
  if (store_ && !store_->ChangeFailure().empty()) return message + "\n" + store_->ChangeFailure();
  return message;
}

}  // namespace settings
