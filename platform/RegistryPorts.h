#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "RegistryStore.h"

// The LPT ports the Windows registry lists, walked without Qt so that the same routines run on
// the system's own registry. Each port found is handed to the sink in the order found (its
// address and, on the 95/98 family, its port name). A value of the wrong type or size raises
// Exception ("Invalid data type for '%s'", "Failed to get data for '%s'") and ends the walk;
// the ports handed over before it stay handed over. Keys are opened without testing the
// outcome: one that does not open shows no values and no subkeys.
using RegistryPortSink = std::function<void(uint16_t address, const std::string& name)>;

// HKEY_DYN_DATA "Config Manager\Enum": live devices without a problem whose hardware key names
// an "LPT" port, with the address of the first I/O range in their "Allocation".
void WalkRegistryPortsWin9x(RegistryStore* registry, const RegistryPortSink& add);
// HKEY_LOCAL_MACHINE "HARDWARE\DESCRIPTION\System\MultifunctionAdapter": every parallel
// controller of every adapter, with the start address of its "Configuration Data"'s first
// partial descriptor. The name is always empty.
void WalkRegistryPortsNT(RegistryStore* registry, const RegistryPortSink& add);
