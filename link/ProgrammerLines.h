#pragma once
// The programmer's lines: bits of the LPT data register (PortLatch), and MISO on the status
// register's ACK input; the wire (Wire.h) drives and reads them.
#include <cstdint>

#include "Exception.h"
#include "PortDriver.h"

namespace lines {

constexpr uint8_t kVcc = 0x07;  // the three supply bits, always set and cleared together
constexpr uint8_t kXtal1 = 0x08;
constexpr uint8_t kReset = 0x10;
constexpr uint8_t kMosi = 0x20;
constexpr uint8_t kSck = 0x40;

// The latch with MOSI set to bit.
constexpr uint8_t WithMosi(uint8_t latch, bool bit) { return bit ? latch | kMosi : latch & ~kMosi; }

[[noreturn]] inline void PortNotOpen() { throw Exception("The LPT port is not open."); }

// The port driver's error on an access of the card link: the port itself failed (an adapter
// unplugged, the port taken by another program), not an image or the card. The commands report it
// once, after their cleanup; the steps between pass it on untouched.
class PortError : public Exception {
 public:
  using Exception::Exception;
};

// The claim of the port failed because another program holds it.
class PortBusy final : public PortError {
 public:
  PortBusy() : PortError(kPortInUse) {}
};

}  // namespace lines
