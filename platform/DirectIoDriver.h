#pragma once
#include <memory>
#include <vector>

#include "LinuxSyscalls.h"
#include "PortDriverSource.h"

// Port I/O with the processor's own instructions, for machines without ppdev. The process
// needs the rights for it (root, or CAP_SYS_RAWIO): ioperm over each port's three registers,
// which the kernel grants anywhere in the 16-bit I/O space. Nothing to claim: Claim and
// Release are the defaults.
class DirectIoDriver final : public PortDriver {
 public:
  // Ports below this are the mainboard's own controllers (DMA, interrupts, timer); a parport
  // reporting base 0 is a USB adapter, and writing there would program the DMA controller.
  static constexpr uint32_t kLowestBase = 0x100;

  // Nothing when access to any of the ports is refused. A port below kLowestBase raises
  // Exception before anything is asked of the kernel.
  static std::unique_ptr<DirectIoDriver> Open(const std::vector<PortDevice>& ports, LinuxSyscalls& sys);
  // Writes 0 to the data register of each port written to, then gives the access back.
  ~DirectIoDriver() override;
  DirectIoDriver(const DirectIoDriver&) = delete;
  DirectIoDriver& operator=(const DirectIoDriver&) = delete;

  // Only the registers of the ports it was opened for: any other address raises Exception,
  // since the processor would fault on it.
  uint8_t ReadPort(uint32_t port) override;
  void WritePort(uint32_t port, uint8_t value) override;

 private:
  struct Port {
    uint16_t base;
    bool written = false;
  };
  explicit DirectIoDriver(LinuxSyscalls& sys) : sys_(sys) {}
  Port& Check(uint32_t port);
  void GiveBack();

  LinuxSyscalls& sys_;
  std::vector<Port> ports_;        // all the ports
  std::vector<uint16_t> granted_;  // those granted so far
};
