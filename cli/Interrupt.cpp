#include "Interrupt.h"

#include <atomic>
#include <csignal>
#include "Exception.h"
#include "PowerGuard.h"

#ifndef _WIN32
#include <unistd.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace interrupt {

namespace {

std::atomic<int> requested{0};

#ifndef _WIN32
// Each would end the process by its default action with the card powered.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
#endif

extern "C" void OnSignal(int signal) {
  int expected = 0;
  if (requested.compare_exchange_strong(expected, signal)) return;
  // A second signal: the command did not reach a safe point, or the person will not wait for it.
  // The simulated card is left as it is; its file keeps the state from before the run.
  power_guard::PowerOff();
#ifndef _WIN32
  _exit(ExitCode(requested.load()));
#else
  std::_Exit(ExitCode(requested.load()));
#endif
}

#ifdef _WIN32
// The console's events come on a thread of their own, which may stop the command or end the process.
BOOL WINAPI OnConsoleEvent(DWORD event) { return ConsoleEvent(event) ? TRUE : FALSE; }
#endif

}  // namespace

#ifdef _WIN32
bool ConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      OnSignal(SIGINT);
      return true;
    case CTRL_BREAK_EVENT:
      OnSignal(SIGBREAK);
      return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once the handler returns: no time to wait for a safe point.
      power_guard::PowerOff();
      std::_Exit(ExitCode(SIGTERM));
  }
  return false;
}
#endif

void Install() {
#ifndef _WIN32
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read from the terminal returns
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  // An output whose reader has gone (`| head -1`) is a failed write the run reports at its end: a
  // card half written because a pipe closed would be the worse loss.
  std::signal(SIGPIPE, SIG_IGN);
#else
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  std::signal(SIGTERM, OnSignal);
#endif
}

int Signal() { return requested.load(); }

void Raise(int signal) { OnSignal(signal); }

InterruptibleDriver::InterruptibleDriver(PortDriver& inner, std::function<void()> stopped)
    : inner_(&inner), stopped_(std::move(stopped)) {}

InterruptibleDriver::InterruptibleDriver(std::unique_ptr<PortDriver> owned, std::function<void()> stopped)
    : owned_(std::move(owned)), inner_(owned_.get()), stopped_(std::move(stopped)) {}

void InterruptibleDriver::Check() {
  if (raised_ || requested.load() == 0) return;
  raised_ = true;
  if (stopped_) stopped_();
  throw Exception("interrupted");
}

uint8_t InterruptibleDriver::ReadPort(uint32_t port) {
  Check();
  return inner_->ReadPort(port);
}

void InterruptibleDriver::WritePort(uint32_t port, uint8_t value) {
  Check();
  inner_->WritePort(port, value);
}

void InterruptibleWire::Check() {
  if (raised_ || requested.load() == 0) return;
  raised_ = true;
  if (stopped_) stopped_();
  throw lines::PortError("interrupted");
}

std::unique_ptr<PortDriver> InterruptibleDriverSource::Load(const std::vector<PortDevice>& ports) {
  std::unique_ptr<PortDriver> driver = inner_.Load(ports);
  if (!driver) return nullptr;
  return std::make_unique<InterruptibleDriver>(std::move(driver), stopped_);
}

}  // namespace interrupt
