#pragma once
#include <chrono>
#include <vector>

#include "LinuxSyscalls.h"
#include "PortDriverSource.h"

// Port I/O through the kernel's ppdev: each port's registers are reached through its
// /dev/parportN. A port is claimed by Claim, or else at the first access to one of its
// registers, and held until Release or the driver's end; its device stays open from the first
// claim to the driver's end. A user in group lp needs no other rights.
//
// Data register (base): written with PPWDATA, read with PPRDATA; status register (base + 1):
// read with PPRSTATUS. Any other access, a device that does not open or claim, or a failing
// ioctl raises Exception with the device's name and the system's reason.
//
// The kernel restores a released port's control register but not its data register, so every
// port written to gets 0 there before it is released: the card's supply lines go low.
class PpdevDriver final : public PortDriver {
 public:
  // How long a claim waits for another program to give the port up.
  static constexpr std::chrono::milliseconds kClaimDeadline{3000};
  // How long clearing a port at open waits for it: the open goes on without a port in use.
  static constexpr std::chrono::milliseconds kClearDeadline{100};

  PpdevDriver(std::vector<PortDevice> ports, LinuxSyscalls& sys,
              std::chrono::milliseconds claimDeadline = kClaimDeadline);
  ~PpdevDriver() override;
  PpdevDriver(const PpdevDriver&) = delete;
  PpdevDriver& operator=(const PpdevDriver&) = delete;

  uint8_t ReadPort(uint32_t port) override;
  void WritePort(uint32_t port, uint8_t value) override;
  // PPCLAIM sleeps while another program holds the port; past the deadline the claim is
  // interrupted and raises PortInUse.
  void Claim(uint32_t port) override;
  void Release() override;
  // PPCLAIM, 0 with PPWDATA, PPRELEASE; a port another program keeps past kClearDeadline is skipped.
  void Clear(uint32_t port) override;
  // The data register of a port this driver holds, by one PPWDATA; a port not held is left alone.
  bool WriteInHandler(uint32_t port, uint8_t value) noexcept override;

 private:
  struct Port {
    PortDevice device;
    int fd = -1;
    bool claimed = false;
    bool written = false;  // since the claim
  };
  // The port whose registers hold this address, and the register's offset.
  Port& Find(uint32_t address, uint32_t& offset);
  Port& Claimed(uint32_t address, uint32_t& offset);
  void ClaimPort(Port& port, std::chrono::milliseconds deadline);
  // Writes 0 to the data register if it was written, then releases. Both are tried; the
  // first failure's text is returned, empty when both succeed.
  std::string Give(Port& port);
  void Access(Port& port, unsigned long request, uint8_t& value, uint32_t address);

  LinuxSyscalls& sys_;
  std::chrono::milliseconds claimDeadline_;
  std::vector<Port> ports_;
};
