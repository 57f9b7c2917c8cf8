// The programmer's line driver and the serial programming instructions that are not memory
// writes. Every line change updates PortLatch and writes it whole; the port is never read back.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <iterator>

#include "Exception.h"
#include "MainUnit.h"
#include "Options.h"
#include "ProgrammerLines.h"
#include "TLpt.h"

using namespace lines;

namespace {

constexpr uint8_t kEnableEcho = 0x53;

// The datasheet asks for SCK low and high each longer than 2 XTAL1 cycles and a RESET pulse of at
// least 2; the default link gives one pulse and most cards answer it.
int PhasePulses() { return DatasheetTiming ? 3 : 1; }
constexpr int kIdentifyRetries = 32;  // after the first attempt of a pass; also the bar's maximum
// Programming Enable attempts before a card counts as gone (AT90S4414/8515 datasheet, Serial
// Programming Algorithm: the 0x53 may need up to 32 attempts, with an SCK pulse between them).
constexpr int kEnableAttempts = 32;

const char* const kSlowedNote =
    "The card answers only the datasheet's timing (3 clock pulses per SCK phase); this run goes on with it.";

struct ChipGeometry {
  uint8_t signature1;
  int processorIndex;
  int32_t flashPages;
  int32_t intPages;
  const char* identity;
};

constexpr ChipGeometry kChips[] = {
    {0x93, 0, 32, 2, "AT90S8515 8Kb Flash."},
    {0x92, 1, 16, 1, "AT90S4414 4Kb Flash."},
};

// With both lock bits programmed the serial mode cannot read the signature and returns these
// instead (AT90S4414/8515 datasheet, Signature Bytes).
constexpr uint8_t kLockedSignature[3] = {0x00, 0x01, 0x02};

uint8_t ReadSignatureByte(TMainForm& form, uint8_t index) {
  form.SendByte(0x30);
  form.SendByte(0x00);
  form.SendByte(index);
  return form.ReadByte();
}

}  // namespace

void TMainForm::WriteLatch() {
  // Without a port component (start-up stopped early) there is nothing to drive.
  if (!LptPort) PortNotOpen();
  try {
    LptPort->WritePort(BaseAddr, PortLatch);
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}

void TMainForm::Delay(int ms) {
  if (ms <= 0) return;
  Clock& clock = services_.clock;
  const uint64_t start = clock.NowMicros();
  const uint64_t wait = uint64_t(ms) * 1000;
  while (clock.NowMicros() - start < wait) {
  }
}

void TMainForm::ClockPulse() {
  if (!PulseClock) return;
  PortLatch |= kXtal1;
  WriteLatch();
  PortLatch &= ~kXtal1;
  WriteLatch();
}

void TMainForm::SckHigh() {
  PortLatch |= kSck;
  WriteLatch();
  for (int i = PhasePulses(); i > 0; --i) ClockPulse();
}

void TMainForm::SckLow(bool withClock) {
  PortLatch &= ~kSck;
  WriteLatch();
  if (withClock)
    for (int i = PhasePulses(); i > 0; --i) ClockPulse();
}

void TMainForm::SckPulse() {
  SckHigh();
  SckLow(true);
}

void TMainForm::ResetPulse() {
  PortLatch |= kReset;
  WriteLatch();
  for (int i = PhasePulses(); i > 0; --i) ClockPulse();
  Delay(100);
  PortLatch &= ~kReset;
  WriteLatch();
  Delay(60);
}

void TMainForm::PowerOn() {
  PortLatch = 0;
  WriteLatch();
  PortLatch = kVcc;
  WriteLatch();
  ResetPulse();
}

void TMainForm::PowerOff() {
  // Already off: raising RESET now would put it on a card without supply.
  if (PortLatch == 0) return;
  PortLatch = (PortLatch | kReset) & ~kXtal1;
  WriteLatch();
  PortLatch = 0;
  WriteLatch();
}

void TMainForm::ClaimPort() {
  if (!LptPort) PortNotOpen();
  try {
    LptPort->ClaimPort();
  } catch (const PortInUse&) {
    throw PortBusy();
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}

void TMainForm::ReleasePort() {
  if (!LptPort) return;
  try {
    LptPort->ReleasePort();
  } catch (const Exception& e) {
    throw PortError(e.what());
  }
}

void TMainForm::SendByte(uint8_t value) {
  for (int bit = 7; bit >= 0; --bit) {
    PortLatch = WithMosi(PortLatch, (value >> bit) & 1);
    WriteLatch();
    SckPulse();
  }
  // MOSI goes low with the last clock pulse's writes, or with the next write without the clock.
  PortLatch &= ~kMosi;
  for (int i = PhasePulses(); i > 0; --i) ClockPulse();
}

uint8_t TMainForm::ReadByte() {
  uint8_t result = 0;
  if (PulseClock) {
    // Sampled after SCK falls, before the card is clocked on that edge.
    for (int i = 0; i < 8; ++i) {
      result <<= 1;
      SckHigh();
      SckLow(false);
      if (Miso(LptPort)) result |= 1;
      for (int p = PhasePulses(); p > 0; --p) ClockPulse();
    }
  } else {
    for (int i = 0; i < 8; ++i) {
      result <<= 1;
      if (Miso(LptPort)) result |= 1;
      SckPulse();
    }
  }
  LogByte(QStringLiteral("ReadByte"), result);
  return result;
}

bool TMainForm::ProgrammingEnable() {
  static constexpr uint32_t kFrame = 0xAC530000;
  uint8_t echo = 0;
  for (int n = 31; n >= 0; --n) {
    PortLatch = WithMosi(PortLatch, (kFrame >> n) & 1);
    WriteLatch();
    SckPulse();
    ClockPulse();
    ClockPulse();
    const int miso = Miso(LptPort);
    // The echo of the second byte arrives while the third goes out.
    if (n >= 9 && n <= 16 && miso) echo |= uint8_t(1 << (n - 9));
    LogByte(QStringLiteral("Identify bit"), uint8_t(miso));
  }
  LogByte(QStringLiteral("Identify reply"), echo);
  PortLatch &= ~kMosi;
  return echo == kEnableEcho;
}

bool TMainForm::Identify() {
  initBar->setMaximum(kIdentifyRetries);
  // No reset before a pass's first attempt: PowerOn or ChipErase has just given one.
  auto pass = [this] {
    initBar->setValue(0);
    initBar->show();
    for (int attempt = 0; attempt <= kIdentifyRetries; ++attempt) {
      if (ProgrammingEnable()) return true;
      ResetPulse();
      initBar->setValue(std::min(initBar->value() + 1, initBar->maximum()));
      QCoreApplication::processEvents();
    }
    return false;
  };
  bool found = false;
  try {
    found = pass();
    // One power cycle in the whole run, for the first identification that fails.
    if (!found && PowerCycleRetry) {
      PowerOff();
      Delay(100);
      PowerOn();
      PowerCycleRetry = false;
      found = pass();
      // Last, the datasheet's timing: some cards do not answer single pulses. The rest of the
      // program's run keeps it once the card has answered it.
      if (!found && !DatasheetTiming) {
        DatasheetTiming = true;
        ResetPulse();
        found = pass();
        if (found)
          emit LinkNote(kSlowedNote);
        else
          DatasheetTiming = false;
      }
    }
  } catch (...) {
    initBar->hide();  // shown only while identifying, also when the port fails under it
    throw;
  }
  initBar->setValue(kIdentifyRetries);
  QCoreApplication::processEvents();
  initBar->hide();
  if (found) return true;
  chipidLabel->setText(QString());
  services_.prompts.Beep();
  services_.prompts.Error(kNoDeviceText);
  return false;
}

bool TMainForm::ReadChipId(ChipUse use) {
  chipidLabel->setText(QString());
  for (uint8_t i = 0; i < 3; ++i) Signature[i] = ReadSignatureByte(*this, i);
  FlashPages = FlashPageSize = IntPages = IntPageSize = 0;
  // The external EEPROM follows the processor selected before this identification.
  ExtBlocks = ProcessorBox->currentIndex() == 1 ? 16 : 32;
  ExtBlockSize = 256;

  if (Signature[0] == 0x1E && Signature[2] == 0x01) {
    for (const ChipGeometry& chip : kChips) {
      if (Signature[1] != chip.signature1) continue;
      FlashPages = chip.flashPages;
      FlashPageSize = 256;
      IntPages = chip.intPages;
      IntPageSize = 256;
      ProcessorBox->setCurrentIndex(chip.processorIndex);
      chipidLabel->setText(QString("Atmel ") + chip.identity);
      return true;
    }
  }
  services_.prompts.Beep();
  if (std::equal(std::begin(Signature), std::end(Signature), kLockedSignature))
    services_.prompts.Error(use == ChipUse::kReadOrVerify
                                ? "The card is locked: a locked card cannot be read or verified."
                                : "The card is locked. Erase it before programming it.");
  else
    services_.prompts.Error("Unknown processor ID");
  return false;
}

bool TMainForm::ChipErase() {
  for (uint8_t b : {0xAC, 0x80, 0x00, 0x00}) SendByte(b);
  Delay(120);
  ResetPulse();
  return Identify();
}

bool TMainForm::WriteLockBits() {
  for (uint8_t b : {0xAC, 0xE0, 0x00, 0x00}) SendByte(b);
  Delay(120);
  return true;
}

bool TMainForm::VerifyLockBits() {
  // The lock bits cannot be read back in serial mode; the signature hidden behind them shows
  // that both took.
  ResetPulse();
  if (!CheckCardAnswers()) return false;
  uint8_t signature[3];
  for (uint8_t i = 0; i < 3; ++i) signature[i] = ReadSignatureByte(*this, i);
  if (std::equal(std::begin(signature), std::end(signature), kLockedSignature)) return true;
  services_.prompts.Beep();
  services_.prompts.Error("The lock bits were not programmed.");
  return false;
}

bool TMainForm::CheckCardAnswers() {
  // A card pulled while the writers ran can go unnoticed: an empty slot reads back MISO's pull,
  // which equals some image bytes. An empty slot never echoes Programming Enable.
  for (int attempt = 0; attempt < kEnableAttempts; ++attempt) {
    if (ProgrammingEnable()) return true;
    SckPulse();
  }
  services_.prompts.Beep();
  services_.prompts.Error("The card stopped answering; it may have been removed.");
  return false;
}
