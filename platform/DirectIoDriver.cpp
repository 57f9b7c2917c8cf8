#include "DirectIoDriver.h"

#include <cstdio>

#include "Exception.h"

namespace {

constexpr uint32_t kRegisterSpan = 3;  // data, status, control

std::string Hex(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", address);
  return text;
}

}  // namespace

std::unique_ptr<DirectIoDriver> DirectIoDriver::Open(const std::vector<PortDevice>& ports, LinuxSyscalls& sys) {
  for (const PortDevice& port : ports)
    if (port.base < kLowestBase)
      throw Exception("The parallel port " + (port.device.empty() ? std::string() : port.device + " ") + "at " +
                      Hex(port.base) + " cannot be reached directly: the addresses below " + Hex(kLowestBase) +
                      " belong to the mainboard's own controllers (a USB adapter reports 0x0000).");
  std::unique_ptr<DirectIoDriver> driver(new DirectIoDriver(sys));
  for (const PortDevice& port : ports) {
    driver->ports_.push_back({port.base});
    if (sys.Ioperm(port.base, kRegisterSpan, 1) != 0) return nullptr;  // the destructor gives back the rest
    driver->granted_.push_back(port.base);
  }
  return driver;
}

DirectIoDriver::~DirectIoDriver() { GiveBack(); }

void DirectIoDriver::GiveBack() {
  // The kernel leaves the data register as it was, and the card's supply lines are data bits.
  for (const Port& port : ports_)
    if (port.written) sys_.Outb(0, port.base);
  // Dropping a right cannot meaningfully fail, and no one is left to tell.
  for (uint16_t base : granted_) static_cast<void>(sys_.Ioperm(base, kRegisterSpan, 0));
  granted_.clear();
  ports_.clear();
}

DirectIoDriver::Port& DirectIoDriver::Check(uint32_t port) {
  for (Port& candidate : ports_)
    if (port >= candidate.base && port - candidate.base < kRegisterSpan) return candidate;
  throw Exception("No parallel port at " + Hex(port));
}

uint8_t DirectIoDriver::ReadPort(uint32_t port) {
  Check(port);
  return sys_.Inb(uint16_t(port));
}

void DirectIoDriver::WritePort(uint32_t port, uint8_t value) {
  Check(port).written = true;
  sys_.Outb(value, uint16_t(port));
}
