#pragma once
#include <QString>
#include <memory>

#include "RegistryStore.h"

// Where the data directory is kept on this machine: the registry itself on Windows, on Linux its
// file in the user's configuration folder.
std::unique_ptr<RegistryStore> HostRegistry();

// The Windows system directory; empty elsewhere.
QString SystemDirectory();
