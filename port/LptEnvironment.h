#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "PlugAndPlayPorts.h"
#include "PortDriverSource.h"
#include "RegistryStore.h"
#include "SystemFamily.h"
#include "UsbAdapters.h"

// What the port component takes from its creator. The objects pointed to belong to the creator
// and must outlive the component.
struct LptEnvironment {
  // Chooses the discovery: NT, the 95/98 family (also Win32s), or Linux.
  SystemFamily family;
  // The Windows families' discovery reads HKEY_DYN_DATA and HKEY_LOCAL_MACHINE here; without
  // one nothing is found.
  RegistryStore* registry = nullptr;
  // The NT family: Plug and Play's parallel ports, beside the registry's; null: none.
  PlugAndPlayPorts* plugAndPlay = nullptr;
  // The Windows families: base addresses the user gave, driven after the ports discovery found
  // (those it found already are not added twice).
  std::vector<uint16_t> givenPorts;
  // Linux: the kernel's parport table.
  std::filesystem::path parportRoot = "/proc/sys/dev/parport";
  // Linux: where the USB printer driver puts its devices (lp0, lp1, ...).
  std::filesystem::path usbPrinterRoot = "/dev/usb";
  // Where opening gets its driver; without one no driver loads.
  PortDriverSource* drivers = nullptr;
  // When set (the -SIM option), the component finds exactly one port, at kSimulatedPortAddress,
  // and drives it with this driver; registry, parport table and driver source go unused.
  PortDriver* simulatedPort = nullptr;
  // The USB adapters listed after the parallel ports; null: none.
  UsbAdapterSource* usb = nullptr;
};

inline constexpr uint16_t kSimulatedPortAddress = 0x0378;

// The environment for a run on a simulated card: the same, but with its port.
inline LptEnvironment WithSimulatedPort(LptEnvironment environment, PortDriver& port) {
  environment.simulatedPort = &port;
  return environment;
}
