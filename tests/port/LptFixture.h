#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MemoryRegistry.h"
#include "PortDriverSource.h"
#include "RecordingDriver.h"
#include "TLpt.h"

// Registry layouts of the two Windows families, and a component opened on them with a recording driver.

inline const std::string kEnum = "Config Manager\\Enum";
inline const std::string kAdapters = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter";

// 16-bit little-endian words, as the 95/98 family's "Allocation" holds them.
inline std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> data;
  for (uint16_t w : words) {
    data.push_back(uint8_t(w));
    data.push_back(uint8_t(w >> 8));
  }
  return data;
}

// A live device of the 95/98 configuration manager; what is unset is left out of the registry.
struct Device9x {
  std::string name = "0001";
  std::optional<std::string> hardwareKey = "Root\\*PNP0400\\0000";
  std::optional<std::vector<uint8_t>> problem = std::vector<uint8_t>{0, 0, 0, 0};
  uint32_t problemType = REG_BINARY;
  std::optional<std::string> portName = "LPT1";
  std::optional<std::vector<uint8_t>> allocation = Words({1, 12, 888, 895});
  uint32_t allocationType = REG_BINARY;
};

inline void AddDevice(MemoryRegistry& reg, const Device9x& d) {
  const std::string dynamic = kEnum + "\\" + d.name;
  reg.AddKey(HKEY_DYN_DATA, dynamic);
  if (d.hardwareKey) reg.SetText(HKEY_DYN_DATA, dynamic, "HardWareKey", *d.hardwareKey);
  if (d.problem) reg.Set(HKEY_DYN_DATA, dynamic, "Problem", d.problemType, *d.problem);
  if (d.allocation) reg.Set(HKEY_DYN_DATA, dynamic, "Allocation", d.allocationType, *d.allocation);
  if (d.hardwareKey && d.portName) reg.SetText(HKEY_LOCAL_MACHINE, "Enum\\" + *d.hardwareKey, "PortName", *d.portName);
}

// An NT "Configuration Data": a full resource descriptor for an ISA port with one partial
// descriptor of the port range, its start address at byte 20, then an interrupt.
inline std::vector<uint8_t> ConfigData(uint16_t address, size_t size = 48) {
  std::vector<uint8_t> data(size, 0);
  const uint8_t header[] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 1, 1, 0x11, 0};
  for (size_t i = 0; i < sizeof header && i < size; ++i) data[i] = header[i];
  if (size > 20) data[20] = uint8_t(address);
  if (size > 21) data[21] = uint8_t(address >> 8);
  if (size > 28) data[28] = 3;  // length of the range
  return data;
}

inline void AddController(MemoryRegistry& reg, const std::string& adapter, const std::string& controller,
                          std::optional<std::vector<uint8_t>> config, uint32_t type = REG_FULL_RESOURCE_DESCRIPTOR) {
  const std::string key = kAdapters + "\\" + adapter + "\\ParallelController\\" + controller;
  reg.AddKey(HKEY_LOCAL_MACHINE, key);
  reg.SetText(HKEY_LOCAL_MACHINE, key, "Identifier", "PARALLEL1");
  if (config) reg.Set(HKEY_LOCAL_MACHINE, key, "Configuration Data", type, *config);
}

class LptFixture {
 protected:
  MemoryRegistry registry;
  RecordingDriver driver;
  FixedDriverSource drivers{&driver};

  LptEnvironment Environment(PlatformId id) {
    LptEnvironment env;
    env.family.platformId = id;
    env.registry = &registry;
    env.parportRoot = "/nonexistent/parport";
    env.usbPrinterRoot = "/nonexistent/usb";
    env.drivers = &drivers;
    return env;
  }

  // The fixture destroys it, before the registry and the drivers.
  TLptPort* Open(const LptEnvironment& env) {
    TLptPort* port = ports.emplace_back(std::make_unique<TLptPort>(env)).get();
    port->SetActive(true);
    return port;
  }

  static std::vector<uint16_t> Table(const TLptPort& port) {
    return {port.PortAddresses().begin(), port.PortAddresses().begin() + port.PortCount()};
  }

 private:
  std::vector<std::unique_ptr<TLptPort>> ports;
};
