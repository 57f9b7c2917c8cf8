#pragma once
// Ctrl-C and SIGTERM under a command: the first stops the command at its next port access (the
// command then powers the card off and cleans up as after a failing port); a second ends the
// process at once, after powering a real port's card off (power_guard). SIGPIPE is ignored: a
// write to an output nobody reads any more fails, and the run reports it once it has ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "PortDriver.h"
#include "PortDriverSource.h"
#include "UsbAdapters.h"
#include "Wire.h"

namespace interrupt {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM from now on (SIGPIPE ignored), on Windows
// the console's Ctrl-C and Ctrl-Break; system calls they interrupt are not restarted, so a
// question asked on the terminal ends unanswered.
void Install();
// The signal that asked to stop, or 0.
int Signal();
// 128 + the signal, as a shell reports a process its signal ended. On Windows Ctrl-C counts as
// SIGINT (130) and Ctrl-Break as the C runtime's SIGBREAK (21: 149).
inline int ExitCode(int signal) { return 128 + signal; }
#ifdef _WIN32
// The console's control events (SetConsoleCtrlHandler): Ctrl-C and Ctrl-Break as SIGINT; closing
// the console, logging off or shutting down power the card off and end the process at once.
// Whether the event was taken. For tests: as if the console had sent it.
bool ConsoleEvent(unsigned long event);
#endif
// For tests: as if the signal had come.
void Raise(int signal);

// Passes accesses on until a stop is asked for; the first access after that raises (once), and
// `stopped` runs first.
class InterruptibleDriver final : public PortDriver {
 public:
  InterruptibleDriver(PortDriver& inner, std::function<void()> stopped);
  InterruptibleDriver(std::unique_ptr<PortDriver> owned, std::function<void()> stopped);

  uint8_t ReadPort(uint32_t port) override;
  void WritePort(uint32_t port, uint8_t value) override;
  // A claim waits for another program; a stop asked for meanwhile fails the next access.
  void Claim(uint32_t port) override { inner_->Claim(port); }
  void Release() override { inner_->Release(); }
  void Clear(uint32_t port) override { inner_->Clear(port); }

 private:
  void Check();

  std::unique_ptr<PortDriver> owned_;
  PortDriver* inner_;
  std::function<void()> stopped_;
  bool raised_ = false;
};

// Wraps each driver another source hands out.
class InterruptibleDriverSource final : public PortDriverSource {
 public:
  InterruptibleDriverSource(PortDriverSource& inner, std::function<void()> stopped)
      : inner_(inner), stopped_(std::move(stopped)) {}
  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override;
  std::string InUse() const override { return inner_.InUse(); }

 private:
  PortDriverSource& inner_;
  std::function<void()> stopped_;
};

// A USB adapter's wire, stopped as InterruptibleDriver stops a port: the first drive, sample or
// flush after a stop is asked for raises (once, as the port's error), and `stopped` runs first.
class InterruptibleWire final : public Wire {
 public:
  InterruptibleWire(std::unique_ptr<Wire> inner, std::function<void()> stopped)
      : inner_(std::move(inner)), stopped_(std::move(stopped)) {}
  void Drive(uint8_t latch) override {
    Check();
    inner_->Drive(latch);
  }
  void Sample(uint32_t& bits) override {
    Check();
    inner_->Sample(bits);
  }
  void Flush() override {
    Check();
    inner_->Flush();
  }
  bool AnswersAtOnce() const override { return inner_->AnswersAtOnce(); }
  bool Hold(uint64_t micros) override {
    Check();
    return inner_->Hold(micros);
  }
  void Claim() override { inner_->Claim(); }
  void Release() override { inner_->Release(); }

 private:
  void Check();

  std::unique_ptr<Wire> inner_;
  std::function<void()> stopped_;
  bool raised_ = false;
};

// Wraps each wire another source opens.
class InterruptibleAdapterSource final : public UsbAdapterSource {
 public:
  InterruptibleAdapterSource(UsbAdapterSource& inner, std::function<void()> stopped)
      : inner_(inner), stopped_(std::move(stopped)) {}
  std::vector<UsbAdapter> Find() override { return inner_.Find(); }
  std::unique_ptr<Wire> Open(const std::string& name) override {
    return std::make_unique<InterruptibleWire>(inner_.Open(name), stopped_);
  }

 private:
  UsbAdapterSource& inner_;
  std::function<void()> stopped_;
};

}  // namespace interrupt
