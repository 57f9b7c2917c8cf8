#include "PpdevDriver.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "Exception.h"

namespace {

// Data, status and control: the registers of a standard port.
constexpr uint32_t kRegisterSpan = 3;
// Past the deadline the claiming thread is signalled again at this pace, until the claim
// returns: a signal that lands just before the ioctl starts to sleep would otherwise be lost.
constexpr std::chrono::milliseconds kWakeRepeat{10};

std::string Hex(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", address);
  return text;
}

[[noreturn]] void Fail(const std::string& what, const std::string& device, int error) {
  throw Exception(what + " " + device + ": " + std::strerror(error));
}

// A real-time signal nobody else in the program uses. Its handler does nothing; installed
// without SA_RESTART, the signal only ends the claim's interruptible sleep with EINTR.
int WakeSignal() { return SIGRTMIN; }

extern "C" void IgnoreWake(int) {}

void InstallWake() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = IgnoreWake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(WakeSignal(), &action, nullptr);
  });
}

// Runs claim on this thread while a watchdog waits out the deadline and then interrupts it.
// An EINTR before the deadline is another handler's signal and the claim is made again (PPCLAIM
// returns EINTR even under SA_RESTART). Answers as claim does; expired tells whether the
// deadline passed before it returned.
int ClaimBefore(std::chrono::milliseconds deadline, const std::function<int()>& claim, bool& expired) {
  InstallWake();
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool late = false;
  const pthread_t claimer = pthread_self();
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, deadline, [&] { return done; })) return;
    late = true;
    // Under the lock, so no signal follows the claim's return once done is set.
    while (!done) {
      pthread_kill(claimer, WakeSignal());
      changed.wait_for(lock, kWakeRepeat, [&] { return done; });
    }
  });
  struct Join {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& done;
    std::thread& watchdog;
    ~Join() {
      {
        std::lock_guard lock(mutex);
        done = true;
      }
      changed.notify_all();
      watchdog.join();
    }
  };

  int result = -1;
  int error = 0;
  {
    Join join{mutex, changed, done, watchdog};
    for (;;) {
      result = claim();
      error = errno;
      if (result == 0 || error != EINTR) break;
      std::lock_guard lock(mutex);
      if (late) break;
    }
  }
  expired = late;
  errno = error;
  return result;
}

}  // namespace

PpdevDriver::PpdevDriver(std::vector<PortDevice> ports, LinuxSyscalls& sys, std::chrono::milliseconds claimDeadline)
    : sys_(sys), claimDeadline_(claimDeadline) {
  for (PortDevice& device : ports) ports_.push_back({std::move(device)});
}

PpdevDriver::~PpdevDriver() {
  for (Port& port : ports_) {
    if (port.fd < 0) continue;
    // A destructor has no one to tell.
    if (port.claimed) static_cast<void>(Give(port));
    static_cast<void>(sys_.Close(port.fd));
    port.fd = -1;
  }
}

PpdevDriver::Port& PpdevDriver::Find(uint32_t address, uint32_t& offset) {
  for (Port& port : ports_) {
    if (address < port.device.base || address - port.device.base >= kRegisterSpan) continue;
    offset = address - port.device.base;
    return port;
  }
  throw Exception("No parallel port at " + Hex(address));
}

PpdevDriver::Port& PpdevDriver::Claimed(uint32_t address, uint32_t& offset) {
  Port& port = Find(address, offset);
  if (!port.claimed) ClaimPort(port, claimDeadline_);
  return port;
}

void PpdevDriver::ClaimPort(Port& port, std::chrono::milliseconds deadline) {
  if (port.fd < 0) {
    const int fd = sys_.Open(port.device.device, O_RDWR);
    if (fd < 0) Fail("Cannot open", port.device.device, errno);
    port.fd = fd;
  }
  bool expired = false;
  const int fd = port.fd;
  if (ClaimBefore(deadline, [&] { return sys_.Ioctl(fd, PPCLAIM, nullptr); }, expired) == 0) {
    port.claimed = true;
    port.written = false;
    return;
  }
  const int error = errno;
  // An interrupted claim stays queued in the kernel, which would hand us the port when its
  // holder lets go; only closing the device withdraws it. The claim's failure is the one to report.
  static_cast<void>(sys_.Close(fd));
  port.fd = -1;
  if (expired) throw PortInUse();
  Fail("Cannot claim", port.device.device, error);
}

std::string PpdevDriver::Give(Port& port) {
  std::string failure;
  if (port.written) {
    unsigned char off = 0;
    if (sys_.Ioctl(port.fd, PPWDATA, &off) != 0)
      failure = "Cannot reach port " + Hex(port.device.base) + " on " + port.device.device + ": " + std::strerror(errno);
  }
  // Before the release: a signal handler from here on leaves the port alone.
  port.claimed = false;
  port.written = false;
  if (sys_.Ioctl(port.fd, PPRELEASE, nullptr) != 0 && failure.empty())
    failure = "Cannot release " + port.device.device + ": " + std::strerror(errno);
  return failure;
}

void PpdevDriver::Claim(uint32_t port) {
  uint32_t offset = 0;
  static_cast<void>(Claimed(port, offset));
}

void PpdevDriver::Clear(uint32_t address) {
  uint32_t offset = 0;
  Port& port = Find(address, offset);
  if (port.claimed) {
    WritePort(address, 0);
    return;
  }
  try {
    ClaimPort(port, kClearDeadline);
  } catch (const PortInUse&) {
    return;
  }
  port.written = true;  // Give writes the 0 and releases
  const std::string failure = Give(port);
  if (!failure.empty()) throw Exception(failure);
}

void PpdevDriver::Release() {
  std::string first;
  for (Port& port : ports_) {
    if (!port.claimed) continue;
    const std::string failure = Give(port);
    if (first.empty()) first = failure;
  }
  if (!first.empty()) throw Exception(first);
}

bool PpdevDriver::WriteInHandler(uint32_t address, uint8_t value) noexcept {
  for (const Port& port : ports_) {
    if (address != port.device.base) continue;
    // A port given back would have to be claimed again: an open, a watchdog thread and a sleep.
    if (!port.claimed || port.fd < 0) return false;
    unsigned char byte = value;
    return sys_.Ioctl(port.fd, PPWDATA, &byte) == 0;
  }
  return false;
}

void PpdevDriver::Access(Port& port, unsigned long request, uint8_t& value, uint32_t address) {
  unsigned char byte = value;
  if (sys_.Ioctl(port.fd, request, &byte) != 0)
    Fail("Cannot reach port " + Hex(address) + " on", port.device.device, errno);
  value = byte;
}

uint8_t PpdevDriver::ReadPort(uint32_t port) {
  uint32_t offset = 0;
  Port& claimed = Claimed(port, offset);
  uint8_t value = 0;
  if (offset == 0)
    Access(claimed, PPRDATA, value, port);
  else if (offset == 1)
    Access(claimed, PPRSTATUS, value, port);
  else
    throw Exception("Reading port " + Hex(port) + " is not supported on " + claimed.device.device);
  return value;
}

void PpdevDriver::WritePort(uint32_t port, uint8_t value) {
  uint32_t offset = 0;
  Port& claimed = Claimed(port, offset);
  if (offset != 0) throw Exception("Writing port " + Hex(port) + " is not supported on " + claimed.device.device);
  // Marked before the write: a write that fails may still have reached the lines.
  claimed.written = true;
  Access(claimed, PPWDATA, value, port);
}
