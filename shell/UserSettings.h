#pragma once
#include <QString>

#include "Registry.h"

// The window's settings are kept under HKEY_CURRENT_USER, which a standard user may write. An
// earlier version kept them under HKEY_LOCAL_MACHINE: such a value is still read while the user's
// key has none of that name.
inline const QString kSettingsKey = QStringLiteral("Software\\Tamrick");

// Opens, for reading, the key that holds `name`; false, with no key open, when neither has it.
bool OpenSettingForRead(TRegistry& registry, const QString& name);
// Opens the user's key for writing, created when missing. A key that does not open is reported by
// the write that follows, with the registry's message.
void OpenSettingsForWrite(TRegistry& registry);
