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
// Whether the data register last written holds anything but 0: a card that is off needs nothing,
// and a released port must not be claimed again from a signal handler.
std::atomic<bool> powered{false};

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
  PortDriver* mine = inner_.get();
  guarded.compare_exchange_strong(mine, nullptr);
}

void GuardedDriver::WritePort(uint32_t port, uint8_t value) {
  // Only the data register is ever written; its address is what a power-off needs.
  dataRegister.store(port);
  powered.store(value != 0);
  inner_->WritePort(port, value);
}

std::unique_ptr<PortDriver> GuardedDriverSource::Load(const std::vector<PortDevice>& ports) {
  std::unique_ptr<PortDriver> driver = inner_.Load(ports);
  if (!driver) return nullptr;
  return std::make_unique<GuardedDriver>(std::move(driver));
}

void PowerOff() noexcept {
  PortDriver* driver = guarded.load();
  if (!driver || !powered.load()) return;
  try {
    driver->WritePort(dataRegister.load(), 0);
  } catch (...) {
    // The port that failed is beyond reach; nothing else can power the card off.
  }
}

void InstallExitHandlers() {
#ifndef _WIN32
  struct sigaction action {};
  action.sa_handler = OnExitSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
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
