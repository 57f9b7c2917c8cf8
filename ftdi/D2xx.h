#pragma once
// The FT232R through FTDI's D2XX driver on Windows (ftd2xx.dll, which FTDI's driver for the chip
// installs, loaded when first asked for): discovery by serial number, and the chip behind an
// FtdiWire.
#include <memory>
#include <string>

#include "UsbAdapters.h"

namespace ftdi {

inline constexpr const char* kPrefix = "ftdi:";

// Every FT232R the driver lists, as "ftdi:SERIAL", and its wire.
std::unique_ptr<UsbAdapterSource> HostAdapters();

// Why no adapter can be found at all (the driver's library missing or unusable), with what to
// do; empty when the driver is there.
std::string DriverProblem();

// When the driver lists an FTDI device that another program holds (it shows no serial number
// then): that it may be the adapter, and what to do; empty otherwise.
std::string HeldElsewhere();

}  // namespace ftdi
