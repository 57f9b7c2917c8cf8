#include "UserSettings.h"

bool OpenSettingForRead(TRegistry& registry, const QString& name) {
  for (const RegRoot root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    registry.SetRootKey(root);
    if (registry.OpenKeyReadOnly(kSettingsKey) && registry.ValueExists(name)) return true;
  }
  registry.CloseKey();
  return false;
}

void OpenSettingsForWrite(TRegistry& registry) {
  registry.SetRootKey(HKEY_CURRENT_USER);
  static_cast<void>(registry.OpenKey(kSettingsKey, true));
}
