#pragma once
// What every card command shares: a cleanup that runs however the steps end, and a port that
// fails under the command reported once, after the cleanup.
#include <exception>
#include <optional>
#include <string>

#include "CardEngine.h"
#include "CardLink.h"
#include "CardPrompts.h"
#include "Hex.h"
#include "ProgrammerLines.h"
#include "TLpt.h"

namespace command {

// Runs `steps`, then `cleanup` however the steps ended; the first error of either goes on to the
// caller once both have run.
template <typename Steps, typename Cleanup>
void WithCleanup(Steps steps, Cleanup cleanup) {
  std::exception_ptr error;
  try {
    steps();
  } catch (...) {
    error = std::current_exception();
  }
  try {
    cleanup();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

// The port's first error under a command, and whether the power-off failed too.
struct PortFailure {
  std::optional<std::string> reason;
  bool stillPowered = false;
  bool inUse = false;  // another program held the port: the command never touched it

  // Claims the port, then runs the steps.
  template <typename Steps>
  void Run(TCardLink& link, Steps steps) {
    try {
      link.ClaimPort();
      steps();
    } catch (const lines::PortBusy& e) {
      if (!reason) reason = e.what();
      inUse = true;
    } catch (const lines::PortError& e) {
      if (!reason) reason = e.what();
    }
  }
  // Powers the card off and gives the port back.
  void PowerOff(TCardLink& link) {
    try {
      link.PowerOff();
    } catch (const lines::PortError& e) {
      if (!reason) reason = e.what();
      stillPowered = true;
    }
    try {
      link.ReleasePort();
    } catch (const lines::PortError& e) {
      if (!reason) reason = e.what();
    }
  }
};

// A command's result from how its steps ended.
inline CommandResult Outcome(const PortFailure& port, bool succeeded) {
  if (port.reason) return CommandResult::kPortFailed;
  return succeeded ? CommandResult::kSucceeded : CommandResult::kCardFailed;
}

// `subject`: the port as TCardEngine::PortSubject names it.
inline std::string PortFailureText(const std::string& subject, const PortFailure& failure) {
  std::string reason = *failure.reason;
  if (reason.empty() || reason.back() != '.') reason += '.';
  if (failure.inUse) return subject + " is " + reason;
  std::string text = subject + " failed: " + reason;
  if (failure.stillPowered) text += "\nThe card may still be powered; take it out of the programmer.";
  return text;
}

// After the command's cleanup: the port's failure in one box, after the beep.
inline void ShowPortFailure(CardPrompts& prompts, const std::string& subject, const PortFailure& failure) {
  if (!failure.reason) return;
  prompts.Beep();
  prompts.Error(PortFailureText(subject, failure));
}

}  // namespace command

template <typename Steps>
CommandResult TCardEngine::RunPortCommand(const char* status, const char* failedStatus, bool resetBars, Steps steps) {
  bool succeeded = false;
  command::PortFailure port;
  command::WithCleanup(
      [&] {
        host_.Busy(true);
        link_.Written = {};
        link_.SetStatusText(status);
        port.Run(link_, [&] { succeeded = steps(); });
        if (port.reason && failedStatus) link_.SetStatusText(failedStatus);
      },
      [&] { EndPortCommand(port, resetBars, succeeded); });
  return lastResult_;
}
