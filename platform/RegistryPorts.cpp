#include "RegistryPorts.h"

#include <algorithm>
#include <vector>

#include "RegistryAccess.h"

namespace {

uint16_t Word(const std::vector<uint8_t>& data, size_t offset) {
  return uint16_t(data[offset] | (data[offset + 1] << 8));
}

// The whole of a binary value.
std::vector<uint8_t> ReadAll(const RegistryAccess& key, const std::string& name) {
  std::vector<uint8_t> data(size_t(std::max(key.GetDataSize(name), 0)));
  data.resize(size_t(key.ReadBinaryData(name, data.data(), int(data.size()))));
  return data;
}

}  // namespace

void WalkRegistryPortsWin9x(RegistryStore* registry, const RegistryPortSink& add) {
  const std::string enumPath = "Config Manager\\Enum";
  RegistryAccess dynamic(registry, HKEY_DYN_DATA);
  RegistryAccess hardware(registry, HKEY_LOCAL_MACHINE);

  dynamic.OpenKeyReadOnly(enumPath);
  const std::vector<std::string> devices = dynamic.GetKeyNames();
  dynamic.CloseKey();

  for (const std::string& device : devices) {
    dynamic.OpenKeyReadOnly(enumPath + "\\" + device);
    if (dynamic.ValueExists("HardWareKey") && dynamic.ValueExists("Problem") &&
        dynamic.GetDataType("Problem") == REG_BINARY) {
      const std::vector<uint8_t> problem = ReadAll(dynamic, "Problem");
      if (std::all_of(problem.begin(), problem.end(), [](uint8_t b) { return b == 0; })) {
        hardware.OpenKeyReadOnly("Enum\\" + dynamic.ReadString("HardWareKey"));
        if (hardware.ValueExists("PortName")) {
          const std::string portName = hardware.ReadString("PortName");
          if (portName.find("LPT") != std::string::npos && dynamic.GetDataType("Allocation") == REG_BINARY) {
            const std::vector<uint8_t> allocation = ReadAll(dynamic, "Allocation");
            // Word k is at byte 2k; a pair counts only when both its words lie within the data.
            for (size_t at = 0; at + 4 <= allocation.size(); at += 2) {
              if (Word(allocation, at) == 12 && Word(allocation, at + 2) != 0) {
                add(Word(allocation, at + 2), portName);
                break;
              }
            }
          }
        }
        hardware.CloseKey();
      }
    }
    dynamic.CloseKey();
  }
}

void WalkRegistryPortsNT(RegistryStore* registry, const RegistryPortSink& add) {
  const std::string adapters = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter";
  const std::string configuration = "Configuration Data";
  RegistryAccess reg(registry, HKEY_LOCAL_MACHINE);

  reg.OpenKeyReadOnly(adapters);
  const std::vector<std::string> adapterNames = reg.GetKeyNames();
  reg.CloseKey();

  for (const std::string& adapter : adapterNames) {
    const std::string adapterPath = adapters + "\\" + adapter;
    reg.OpenKeyReadOnly(adapterPath);
    if (reg.KeyExists("ParallelController")) {
      reg.CloseKey();
      const std::string controllers = adapterPath + "\\ParallelController";
      reg.OpenKeyReadOnly(controllers);
      const std::vector<std::string> controllerNames = reg.GetKeyNames();
      reg.CloseKey();
      for (const std::string& controller : controllerNames) {
        reg.OpenKeyReadOnly(controllers + "\\" + controller);
        if (reg.ValueExists(configuration)) {
          uint8_t buffer[64] = {};
          // The start address of the first partial descriptor; a shorter descriptor has none.
          if (reg.ReadBinaryData(configuration, buffer, sizeof buffer) >= 22)
            add(uint16_t(buffer[20] | (buffer[21] << 8)), std::string());
        }
        reg.CloseKey();
      }
    }
    reg.CloseKey();
  }
}
