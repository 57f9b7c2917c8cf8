#include "PowerGuard.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace power_guard {

namespace {

std::atomic<PortDriver*> guarded{nullptr};
std::atomic<uint32_t> dataRegister{0};
// Whether the data register may hold anything but 0: set before a write that is not 0, cleared
// only once a 0 has gone through. A card that is off needs nothing.
std::atomic<bool> powered{false};

#ifdef _WIN32
// The console's handler runs on a thread of its own while the command's thread may be inside a
// write, which would land after the handler's 0 and power the card again: the handler stops the
// writer first. `writer` is the thread inside a write (0: none); once `stopping` is set a writer
// goes no further, and the process ends.
std::atomic<bool> stopping{false};
std::atomic<DWORD> writer{0};

class Writing {
 public:
  Writing() {
    writer.store(GetCurrentThreadId());
    if (stopping.load()) {
      writer.store(0);
      for (;;) Sleep(INFINITE);
    }
  }
  ~Writing() { writer.store(0); }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
};
#else
// A signal handler runs on the writer's own thread, between two of its instructions, and the
// process ends from the handler: no write of the command's follows.
struct Writing {
  Writing() {}
};
#endif

#ifndef _WIN32
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];

extern "C" void OnExitSignal(int signal) {
  PowerOff();
  _exit(128 + signal);
}

extern "C" void OnCrash(int signal, siginfo_t* info, void* context) {
  PowerOff();
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    if (kCrashSignals[i] != signal) continue;
    const struct sigaction& before = previous[i];
    if (before.sa_flags & SA_SIGINFO) {
      if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
      before.sa_handler(signal);
      return;
    }
    // The default action, as if nothing had been installed: the fault recurs, or raise ends it.
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    sigemptyset(&reset.sa_mask);
    sigaction(signal, &reset, nullptr);
    raise(signal);
    return;
  }
}
#else
extern "C" void OnExitSignal(int signal) {
  PowerOff();
  std::_Exit(128 + signal);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  PowerOff();
  ExitProcess(128 + SIGINT);
  return TRUE;
}
#endif

}  // namespace

GuardedDriver::GuardedDriver(std::unique_ptr<PortDriver> inner) : inner_(std::move(inner)) {
  powered.store(false);
  guarded.store(inner_.get());
}

GuardedDriver::~GuardedDriver() {
  const Writing writing;  // a power-off under way finishes with the driver still there
  PortDriver* mine = inner_.get();
  guarded.compare_exchange_strong(mine, nullptr);
}

void GuardedDriver::WritePort(uint32_t port, uint8_t value) {
  const Writing writing;
  // Only the data register is ever written; its address is what a power-off needs.
  dataRegister.store(port);
  // A write that fails may still have reached the lines, and a 0 that fails took nothing away.
  if (value != 0) powered.store(true);
  inner_->WritePort(port, value);
  if (value == 0) powered.store(false);
}

std::unique_ptr<PortDriver> GuardedDriverSource::Load(const std::vector<PortDevice>& ports) {
  std::unique_ptr<PortDriver> driver = inner_.Load(ports);
  if (!driver) return nullptr;
  return std::make_unique<GuardedDriver>(std::move(driver));
}

void PowerOff() noexcept {
#ifdef _WIN32
  stopping.store(true);
  const DWORD self = GetCurrentThreadId();
  for (DWORD inside = writer.load(); inside != 0 && inside != self; inside = writer.load()) SwitchToThread();
#endif
  PortDriver* driver = guarded.load();
  if (!driver || !powered.load()) return;
  // A port that fails or was given back is beyond reach; nothing else can power the card off.
  static_cast<void>(driver->WriteInHandler(dataRegister.load(), 0));
}

#ifdef _WIN32
bool Stopping() { return stopping.load(); }
#endif

void InstallExitHandlers() {
#ifndef _WIN32
  struct sigaction action {};
  action.sa_handler = OnExitSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) sigaction(signal, &action, nullptr);
  // A write to an output nobody reads any more is that write's error, not the end.
  signal(SIGPIPE, SIG_IGN);
#else
  std::signal(SIGINT, OnExitSignal);
  std::signal(SIGTERM, OnExitSignal);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#endif
}

void InstallCrashHandlers() {
#ifndef _WIN32
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(kCrashSignals[i], &action, &previous[i]);
  }
#endif
}

}  // namespace power_guard
