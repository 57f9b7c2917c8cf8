/*
 * Picks the settings store and the system directory at compile time, by platform.
 */
#include "HostServices.h"

#ifdef _WIN32
#include <windows.h>

#include "NativeRegistry.h"
#else
#include "FileRegistry.h"
#endif

std::unique_ptr<RegistryStore> HostRegistry() {
#ifdef _WIN32
  return std::make_unique<NativeRegistry>();
#else
  return std::make_unique<FileRegistry>(FileRegistry::DefaultPath());
#endif
}

QString SystemDirectory() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
  // Zero means failure and a larger value a buffer too small; both yield an empty string.
  return length > 0 && length <= MAX_PATH ? QString::fromLocal8Bit(buffer, int(length)) : QString();
#else
  return QString();
#endif
}
