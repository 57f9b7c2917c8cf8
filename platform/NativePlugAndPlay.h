#pragma once
#include <string>
#include <utility>

#include "PlugAndPlayPorts.h"

// Windows, NT family: the Ports device class through SetupAPI, each device's PortName from its
// hardware key, and its I/O range from the configuration manager: the allocated configuration,
// else the boot one. Devices whose name is not LPTn (the COM ports) or that hold no I/O range are
// left out. The library is loaded at each Find; without it, or without an entry, nothing is found.
class NativePlugAndPlayPorts final : public PlugAndPlayPorts {
 public:
  // Another name only for tests: a stand-in with a scripted device list.
  explicit NativePlugAndPlayPorts(std::string library = "setupapi.dll") : library_(std::move(library)) {}
  std::vector<PlugAndPlayPort> Find() override;

 private:
  std::string library_;
};
