#pragma once
// A session with a card loader, from its installation until the card is back in programming mode.
#include <QCoreApplication>
#include <QProgressBar>
#include <QString>
#include <exception>

#include "MainUnit.h"
#include "ProgrammerLines.h"
#include "Prompts.h"

namespace loader {

// A loader whose handshake never comes, or whose reply makes no sense.
inline constexpr const char* kNoAnswer = "External eeprom does not answer.";

// Progress over the external EEPROM's blocks on extBar, from 0.
inline void StartBlocks(TMainForm& form, int blocks) {
  form.extBar->setMaximum(blocks);
  form.extBar->setValue(0);
}

// The next block under way: the bar steps on, the window may repaint, the status names the block.
inline void ShowBlock(TMainForm& form, int block, const QString& status) {
  form.extBar->setValue(form.extBar->value() + 1);
  QCoreApplication::processEvents();
  form.SetStatusText(status + QString("%1").arg(block, 2, 16, QChar('0')).toUpper());
}

// Installs the loader with `install`, runs `session` (true when it succeeded) and powers the card
// off; an error of the session is reported here (beep, box), a port's goes on to the command.
// Then, however it went, the bar and status are cleared and the card powered off; after success
// it is powered on (`powerOn`) and identified again, as the commands after it expect.
template <typename Install, typename Session, typename PowerOn>
bool RunSession(TMainForm& form, Prompts& prompts, Install install, Session session, PowerOn powerOn) {
  if (!install()) return false;
  bool result = true;
  try {
    result = session();
    form.PowerOff();
  } catch (const lines::PortError&) {
    throw;  // the command reports the port itself
  } catch (const std::exception& e) {
    prompts.Beep();
    prompts.Error(QString::fromStdString(e.what()));
    result = false;
  }
  form.extBar->setValue(0);
  form.SetStatusText(QString());
  form.PowerOff();
  if (result) {
    powerOn();
    result = form.Identify() && form.ReadChipId();
  }
  return result;
}

template <typename Install, typename Session>
bool RunSession(TMainForm& form, Prompts& prompts, Install install, Session session) {
  return RunSession(form, prompts, install, session, [&form] { form.PowerOn(); });
}

}  // namespace loader
