#pragma once
#include <cstdint>

#include "Exception.h"

// The entries of a port-I/O driver: read and write one byte of an I/O port, and claim and
// release a port around a command.
class PortDriver {
public:
  virtual ~PortDriver() = default;
  virtual uint8_t ReadPort(uint32_t port) = 0;
  virtual void WritePort(uint32_t port, uint8_t value) = 0;

  // Claim takes the port whose registers hold this address for this program until Release;
  // a port already held stays held. It raises PortInUse when another program keeps the port
  // past the driver's deadline, Exception for any other failure. Release gives back every port
  // held, each written to since with its data register at 0 first: the card's supply lines are
  // data bits, and nobody restores them after us.
  //
  // The defaults do nothing, for drivers with nothing to claim (direct I/O, the simulated port):
  // they reach the port at any time and cannot keep anyone else out. DLPortIO's and InpOut's keep
  // no one out either, but set an ECP port's mode for the claim.
  virtual void Claim(uint32_t /*port*/) {}
  virtual void Release() {}

  // When the port component opens: the data register of the port at this address to 0, so that a
  // card in the slot is not left on what the port held before (the kernel's probes leave 0xFF or
  // 0x04 there). A driver that claims does it in a claim of its own and gives the port back; a
  // port another program holds is left to it.
  virtual void Clear(uint32_t port) { WritePort(port, 0); }
  // For a signal handler, which may not open, claim, allocate or raise: writes the register if
  // that takes none of these, and leaves a port that would have to be claimed again alone; false
  // when nothing was written. The default is the write itself, for drivers whose write is one
  // instruction or one call.
  virtual bool WriteInHandler(uint32_t port, uint8_t value) noexcept {
    try {
      WritePort(port, value);
      return true;
    } catch (...) {
      return false;
    }
  }
};

// Claim's message when another program holds the port: the end of the command's sentence,
// "The LPT port <name> at 0x0378 is in use by another program."
inline constexpr const char* kPortInUse = "in use by another program";

class PortInUse final : public Exception {
public:
  PortInUse() : Exception(kPortInUse) {}
};
