// Gives wine's registry parallel ports as NT lists them, for the runs of tamrick-cli.exe:
//   tamrick_registry_ports ADDRESS...   one controller per address (hexadecimal), and nothing else
//   tamrick_registry_ports              none
// The keys are volatile, as all of HARDWARE is: they last as long as the prefix's wineserver.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "WindowsRegistry.h"

int main(int argc, char** argv) {
  const std::string adapters = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter";
  DeleteKeyTree(HKEY_LOCAL_MACHINE, adapters);
  if (argc < 2) return 0;
  const std::string controllers = adapters + "\\0\\ParallelController";
  bool written = CreateKey(HKEY_LOCAL_MACHINE, adapters, REG_OPTION_VOLATILE) &&
                 CreateKey(HKEY_LOCAL_MACHINE, adapters + "\\0", REG_OPTION_VOLATILE) &&
                 CreateKey(HKEY_LOCAL_MACHINE, controllers, REG_OPTION_VOLATILE);
  for (int i = 1; written && i < argc; ++i) {
    const uint16_t address = uint16_t(std::strtoul(argv[i], nullptr, 16));
    // A full resource descriptor whose first partial descriptor starts at the port's address.
    std::vector<uint8_t> data = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 1, 1, 0x11, 0};
    data.push_back(uint8_t(address));
    data.push_back(uint8_t(address >> 8));
    data.resize(48, 0);
    written = WriteValue(HKEY_LOCAL_MACHINE, controllers + "\\" + std::to_string(i - 1), "Configuration Data",
                         REG_FULL_RESOURCE_DESCRIPTOR, data, REG_OPTION_VOLATILE);
  }
  if (!written) std::fprintf(stderr, "tamrick_registry_ports: the registry took no ports\n");
  return written ? 0 : 1;
}
