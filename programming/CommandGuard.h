#pragma once
// What every card command shares: a cleanup that runs however the steps end, and a port that
// fails under the command reported once, after the cleanup.
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>

#include "MainUnit.h"
#include "Prompts.h"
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
  void Run(TMainForm& form, Steps steps) {
    try {
      form.ClaimPort();
      steps();
    } catch (const lines::PortBusy& e) {
      if (!reason) reason = e.what();
      inUse = true;
    } catch (const lines::PortError& e) {
      if (!reason) reason = e.what();
    }
  }
  // Powers the card off and gives the port back.
  void PowerOff(TMainForm& form) {
    try {
      form.PowerOff();
    } catch (const lines::PortError& e) {
      if (!reason) reason = e.what();
      stillPowered = true;
    }
    try {
      form.ReleasePort();
    } catch (const lines::PortError& e) {
      if (!reason) reason = e.what();
    }
  }
};

// A command's result from how its steps ended.
inline TMainForm::CommandResult Outcome(const PortFailure& port, bool succeeded) {
  if (port.reason) return TMainForm::CommandResult::kPortFailed;
  return succeeded ? TMainForm::CommandResult::kSucceeded : TMainForm::CommandResult::kCardFailed;
}

inline QString Hex2(int value) { return QString("%1").arg(value & 0xFF, 2, 16, QChar('0')).toUpper(); }

inline QString Hex4(uint32_t value) { return "0x" + QString("%1").arg(value, 4, 16, QChar('0')).toUpper(); }

inline QString PortFailureText(const TLptPort& port, int index, uint16_t base, const PortFailure& failure) {
  QString reason = QString::fromStdString(*failure.reason);
  if (!reason.endsWith('.')) reason += '.';
  const QString name =
      index >= 0 && index < port.PortCount() ? QString::fromLocal8Bit(port.PortNames()[index]) : QString();
  const QString subject = "The LPT port " + (name.isEmpty() ? QString() : name + " ") + "at " + Hex4(base);
  if (failure.inUse) return subject + " is " + reason;
  QString text = subject + " failed: " + reason;
  if (failure.stillPowered) text += "\nThe card may still be powered; take it out of the programmer.";
  return text;
}

// After the command's cleanup: the port's failure in one box, after the beep.
inline void ShowPortFailure(Prompts& prompts, const TLptPort& port, int index, uint16_t base,
                            const PortFailure& failure) {
  if (!failure.reason) return;
  prompts.Beep();
  prompts.Error(PortFailureText(port, index, base, failure));
}

}  // namespace command
