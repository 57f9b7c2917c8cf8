#pragma once
// A session with a card loader, from its installation until the card is back in programming mode.
#include <cstdio>
#include <exception>
#include <string>

#include "CardLink.h"
#include "ProgrammerLines.h"

namespace loader {

// A loader whose handshake never comes, or whose reply makes no sense.
inline constexpr const char* kNoAnswer = "External eeprom does not answer.";

// Progress over the external EEPROM's blocks on its bar, from 0.
inline void StartBlocks(TCardLink& link, int blocks) {
  ProgressBar& bar = link.BarOf(Bar::kExt);
  bar.SetMaximum(blocks);
  bar.SetValue(0);
}

// The next block under way: the bar steps on, the front-end may repaint, the status names the block.
inline void ShowBlock(TCardLink& link, int block, const std::string& status) {
  ProgressBar& bar = link.BarOf(Bar::kExt);
  bar.SetValue(bar.Value() + 1);
  link.ProcessMessages();
  char number[16];
  std::snprintf(number, sizeof number, "%02X", unsigned(block));
  link.SetStatusText(status + number);
}

// Installs the loader with `install`, runs `session` (true when it succeeded) and powers the card
// off; an error of the session is reported here (beep, box), a port's goes on to the command.
// Then, however it went, the bar and status are cleared and the card powered off; after success
// it is powered on (`powerOn`) and identified again, as the commands after it expect.
template <typename Install, typename Session, typename PowerOn>
bool RunSession(TCardLink& link, Install install, Session session, PowerOn powerOn) {
  if (!install()) return false;
  bool result = true;
  try {
    result = session();
    link.PowerOff();
  } catch (const lines::PortError&) {
    throw;  // the command reports the port itself
  } catch (const std::exception& e) {
    link.Prompts().Beep();
    link.Prompts().Error(e.what());
    result = false;
  }
  link.BarOf(Bar::kExt).SetValue(0);
  link.SetStatusText(std::string());
  link.PowerOff();
  if (result) {
    powerOn();
    result = link.Identify() && link.ReadChipId();
  }
  return result;
}

template <typename Install, typename Session>
bool RunSession(TCardLink& link, Install install, Session session) {
  return RunSession(link, install, session, [&link] { link.PowerOn(); });
}

}  // namespace loader
