#pragma once
// The card's supply comes from the data register, which the kernel never restores when a port is
// released or a process ends: a process that ends by a signal or a crash would leave the card
// powered, possibly with RESET high. A real port's driver is wrapped here so that the data
// register last written can be zeroed from a signal handler.
#include <memory>
#include <vector>

#include "PortDriver.h"
#include "PortDriverSource.h"

namespace power_guard {

// Passes every access on and remembers the data register (the port address of the last write).
class GuardedDriver final : public PortDriver {
 public:
  explicit GuardedDriver(std::unique_ptr<PortDriver> inner);
  ~GuardedDriver() override;
  uint8_t ReadPort(uint32_t port) override { return inner_->ReadPort(port); }
  void WritePort(uint32_t port, uint8_t value) override;
  void Claim(uint32_t port) override { inner_->Claim(port); }
  void Release() override { inner_->Release(); }
  // Leaves the port released: nothing for the handler to power off.
  void Clear(uint32_t port) override { inner_->Clear(port); }

 private:
  std::unique_ptr<PortDriver> inner_;
};

// Wraps each driver another source hands out.
class GuardedDriverSource final : public PortDriverSource {
 public:
  explicit GuardedDriverSource(PortDriverSource& inner) : inner_(inner) {}
  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override;
  std::string InUse() const override { return inner_.InUse(); }

 private:
  PortDriverSource& inner_;
};

// Writes 0 to the data register last written through a guarded driver, if one is loaded and the
// card may be powered, by the driver's WriteInHandler (one ioctl on a port still held, or one out
// instruction): safe in a signal handler. On Windows, where the console's handler has a thread of
// its own, it first waits for a write under way on another thread and holds every later one: the
// process ends after it.
void PowerOff() noexcept;

#ifdef _WIN32
// For tests: whether a power-off has begun.
bool Stopping();
#endif

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM (Ctrl-C and Ctrl-Break on a
// Windows console): the card is powered off and the process ends with 128 + the signal. SIGPIPE
// is ignored.
void InstallExitHandlers();

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: the card is powered off, then what was installed
// before runs (the default action, or a sanitizer's report).
void InstallCrashHandlers();

}  // namespace power_guard
