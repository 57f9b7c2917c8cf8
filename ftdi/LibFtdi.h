#pragma once
// The FT232R through Debian's libftdi1 (over libusb): discovery by serial number, and the chip
// behind an FtdiWire.
#include <memory>

#include "UsbAdapters.h"

namespace ftdi {

inline constexpr int kVendor = 0x0403;
inline constexpr int kProduct = 0x6001;  // FT232R (also the older FT232AM/BM, refused at open)
inline constexpr const char* kPrefix = "ftdi:";
inline constexpr const char* kUdevRule = "/lib/udev/rules.d/60-tamrick-ftdi.rules";

// Every FT232R libftdi1 finds, as "ftdi:SERIAL", and its wire.
std::unique_ptr<UsbAdapterSource> HostAdapters();

}  // namespace ftdi
