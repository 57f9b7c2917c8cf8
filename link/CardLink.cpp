// The programmer's line driver and the serial programming instructions that are not memory
// writes. Every line change updates PortLatch and drives it whole on the card's wire; the lines
// are never read back. An instruction that needs the card's answer asks for its samples as it
// clocks and flushes once, when it has to look at them.
#include "CardLink.h"

#include <algorithm>
#include <iterator>

#include "Exception.h"
#include "Hex.h"
#include "LinkOptions.h"
#include "PowerUp.h"
#include "ProgrammerLines.h"
#include "TLpt.h"
#include "Wire.h"

using namespace lines;

namespace {

constexpr uint8_t kEnableEcho = 0x53;

// The standard path's wait after RESET falls, longer than the datasheet asks.
constexpr int kEnableWaitMs = 60;
static_assert(kEnableWaitMs >= power_up::kProgrammingEnableWaitMs);
constexpr int kIdentifyRetries = 32;  // after the first attempt of a pass; also the bar's maximum
// Programming Enable attempts before a card counts as gone (AT90S4414/8515 datasheet, Serial
// Programming Algorithm: the 0x53 may need up to 32 attempts, with an SCK pulse between them).
constexpr int kEnableAttempts = 32;

const char* const kSlowedNote =
    "The card answers only the datasheet's timing (3 clock pulses per SCK phase); this command goes on with it.";

struct ChipGeometry {
  uint8_t signature1;
  int processorIndex;  // in kProcessorNames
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

}  // namespace

std::string NoDeviceText(MisoSeen seen, const std::string& port, bool slowTried) {
  std::string text = std::string(kNoDeviceText) + "\n";
  switch (seen) {
    case MisoSeen::kAlwaysHigh:
      return text + "The card's answer on " + port +
             " was always FF: nothing drives MISO. Check that a card sits in the programmer, that this is the "
             "port the programmer is on, and the cable.";
    case MisoSeen::kAlwaysLow:
      return text + "The card's answer on " + port +
             " was always 00: something holds MISO low. Check the card's supply (the AT90S8515-8 needs 4.0 to "
             "6.0 V, which a 3.3 V or weak port may not give) and the cable for a short.";
    case MisoSeen::kOutOfStep:
      break;
  }
  text += "The card on " + port +
          " answers, but out of step: its echo never came where it belongs. Check the clock line (XTAL1), the "
          "cable's length and the card's supply (4.0 to 6.0 V for the AT90S8515-8).";
  if (!slowTried)
    text += " A card that wants the datasheet's slower timing answers with -SLOWCLK (tamrick-cli --datasheet-timing).";
  return text;
}

TCardLink::TCardLink(const LinkServices& services)
    : host_(services.host),
      clock_(services.clock),
      version_(services.version),
      today_(services.today),
      bars_{{host_, Bar::kInit}, {host_, Bar::kFlash}, {host_, Bar::kInt}, {host_, Bar::kExt}} {}

TCardLink::~TCardLink() {
  if (LogFile) std::fclose(LogFile);
}

void TCardLink::ShowChip(int processorIndex, const std::string& text) {
  ChipIdText = text;
  if (processorIndex >= 0) ProcessorIndex = processorIndex;
  host_.ChipIdentity(processorIndex, text);
}

void TCardLink::Delay(int ms) {
  if (ms <= 0) return;
  if (wire_->Hold(uint64_t(ms) * 1000)) return;
  // The card's time counts from when it has seen every step the program thinks it made.
  wire_->Flush();
  const uint64_t start = clock_.NowMicros();
  const uint64_t wait = uint64_t(ms) * 1000;
  while (clock_.NowMicros() - start < wait) {
  }
}

// The datasheet asks for SCK low and high each longer than 2 XTAL1 cycles and a RESET pulse of at
// least 2; the default link gives one pulse and most cards answer it.
int TCardLink::PhasePulses() const { return DatasheetTiming || slowedForCommand_ ? 3 : 1; }

template <typename W>
void TCardLink::ClockPulseOn(W& wire) {
  if (!PulseClock) return;
  DriveOn(wire, PortLatch | kXtal1);
  DriveOn(wire, PortLatch & ~kXtal1);
}

template <typename W>
void TCardLink::SckHighOn(W& wire) {
  DriveOn(wire, PortLatch | kSck);
  for (int i = PhasePulses(); i > 0; --i) ClockPulseOn(wire);
}

template <typename W>
void TCardLink::SckLowOn(W& wire, bool withClock) {
  DriveOn(wire, PortLatch & ~kSck);
  if (withClock)
    for (int i = PhasePulses(); i > 0; --i) ClockPulseOn(wire);
}

template <typename W>
void TCardLink::SckPulseOn(W& wire) {
  SckHighOn(wire);
  SckLowOn(wire, true);
}

void TCardLink::SckHigh() {
  if (OnLpt())
    SckHighOn(lptWire_);
  else
    SckHighOn(*wire_);
}

void TCardLink::SckLow(bool withClock) {
  if (OnLpt())
    SckLowOn(lptWire_, withClock);
  else
    SckLowOn(*wire_, withClock);
}

void TCardLink::SckPulse() {
  if (OnLpt())
    SckPulseOn(lptWire_);
  else
    SckPulseOn(*wire_);
}

void TCardLink::ResetPulse() { ResetPulse(PhasePulses()); }

void TCardLink::ResetPulse(int pulses) { ResetPulse(pulses, 100, kEnableWaitMs); }

void TCardLink::ResetPulse(int pulses, int highMs, int lowMs) {
  Drive(PortLatch | kReset);
  for (int i = pulses; i > 0; --i) ClockPulse();
  Delay(highMs);
  Drive(PortLatch & ~kReset);
  Delay(lowMs);
}

void TCardLink::WaitMicros(uint64_t since, uint64_t micros) {
  const uint64_t passed = clock_.NowMicros() - since;
  if (passed >= micros || wire_->Hold(micros - passed)) return;
  wire_->Flush();
  while (clock_.NowMicros() - since < micros) {
  }
}

void TCardLink::SupplyOn() {
  Drive(0);
  // The register held whatever the port had before this write (another program's, the kernel's
  // probe): only from here is the card known to be off.
  wire_->Flush();
  if (!offSince_) offSince_ = clock_.NowMicros();
  WaitMicros(*offSince_, uint64_t(power_up::kVccBelowVpotMs) * 1000);
  Drive(kVcc);
  offSince_.reset();
  Delay(power_up::kVccRiseMs);
}

void TCardLink::PowerOn() {
  Detail(DetailLevel::kSteps, "power on: supply, reset pulse");
  SupplyOn();
  ResetPulse(std::max(PhasePulses(), power_up::kResetHighXtal1Cycles));
}

void TCardLink::PowerOff() {
  // Already off: raising RESET now would put it on a card without supply.
  if (PortLatch == 0) return;
  Detail(DetailLevel::kSteps, "power off");
  Drive((PortLatch | kReset) & ~kXtal1);
  Drive(0);
  // Off from when the card has seen it.
  wire_->Flush();
  offSince_ = clock_.NowMicros();
}

void TCardLink::ClaimPort() {
  // Another program may have held the port since: what its register held in between is unknown.
  offSince_.reset();
  // A command that found no card (none in yet, say) leaves the next one its fallbacks.
  PowerCycleRetry = true;
  slowedForCommand_ = false;
  slowWrites_ = false;
  heldWritesChecked_ = false;
  wire_->Claim();
}

void TCardLink::ReleasePort() {
  wire_->Flush();
  wire_->Release();
}

template <typename W>
void TCardLink::SendByteOn(W& wire, uint8_t value) {
  for (int bit = 7; bit >= 0; --bit) {
    DriveOn(wire, WithMosi(PortLatch, (value >> bit) & 1));
    SckPulseOn(wire);
  }
  // MOSI goes low with the last clock pulse's writes, or with the next write without the clock.
  PortLatch &= ~kMosi;
  for (int i = PhasePulses(); i > 0; --i) ClockPulseOn(wire);
}

void TCardLink::SendByte(uint8_t value) {
  if (OnLpt())
    SendByteOn(lptWire_, value);
  else
    SendByteOther(value);
}

// Out of line, so that the LPT port's loop above stays as tight as it was before there were others.
[[gnu::noinline]] void TCardLink::SendByteOther(uint8_t value) {
  if (wire_->AnswersAtOnce()) {
    SendByteOn(*wire_, value);
    return;
  }
  // Where every pin byte costs the byte period, each bit after the first goes onto MOSI with the
  // previous bit's SCK fall (the card takes MOSI on SCK's rise only), and the SCK low phase's own
  // pulses end the byte: a sixth fewer bytes.
  Wire& wire = *wire_;
  DriveOn(wire, WithMosi(PortLatch, (value >> 7) & 1));
  for (int bit = 7; bit >= 0; --bit) {
    SckHighOn(wire);
    DriveOn(wire, WithMosi(PortLatch & ~kSck, bit > 0 && ((value >> (bit - 1)) & 1)));
    for (int i = PhasePulses(); i > 0; --i) ClockPulseOn(wire);
  }
}

template <typename W>
void TCardLink::ReadByteIntoOn(W& wire, uint32_t& result) {
  if (PulseClock) {
    // Sampled while SCK is high: the card shifts MISO on SCK's falling edge, which a card with its own
    // oscillator sees at once, not at our next pulse.
    for (int i = 0; i < 8; ++i) {
      SckHighOn(wire);
      wire.Sample(result);
      SckLowOn(wire, true);
    }
  } else {
    for (int i = 0; i < 8; ++i) {
      wire.Sample(result);
      SckPulseOn(wire);
    }
  }
}

template <typename W>
uint8_t TCardLink::ReadByteOn(W& wire) {
  uint32_t result = 0;
  ReadByteIntoOn(wire, result);
  wire.Flush();
  return uint8_t(result);
}

void TCardLink::ReadByteInto(uint32_t& slot) {
  if (OnLpt())
    ReadByteIntoOn(lptWire_, slot);
  else
    ReadByteIntoOn(*wire_, slot);
}

uint8_t TCardLink::ReadByte() {
  const uint8_t result = OnLpt() ? ReadByteOn(lptWire_) : ReadByteOn(*wire_);
  LogByte("ReadByte", result);
  return result;
}

template <typename W>
uint32_t TCardLink::EnableFrameOn(W& wire) {
  static constexpr uint32_t kFrame = 0xAC530000;
  uint32_t miso = 0;
  for (int n = 31; n >= 0; --n) {
    DriveOn(wire, WithMosi(PortLatch, (kFrame >> n) & 1));
    SckPulseOn(wire);
    ClockPulseOn(wire);
    ClockPulseOn(wire);
    wire.Sample(miso);
  }
  wire.Flush();
  PortLatch &= ~kMosi;
  return miso;
}

bool TCardLink::ProgrammingEnable() {
  const uint32_t frame = OnLpt() ? EnableFrameOn(lptWire_) : EnableFrameOn(*wire_);
  misoAnd_ &= frame;
  misoOr_ |= frame;
  uint8_t echo = 0;
  for (int n = 31; n >= 0; --n) {
    const int miso = (frame >> n) & 1;
    // The echo of the second byte arrives while the third goes out.
    if (n >= 9 && n <= 16 && miso) echo |= uint8_t(1 << (n - 9));
    LogByte("Identify bit", uint8_t(miso));
  }
  LogByte("Identify reply", echo);
  enableEcho_ = echo;
  return echo == kEnableEcho;
}

bool TCardLink::Identify() {
  ProgressBar& initBar = BarOf(Bar::kInit);
  initBar.SetMaximum(kIdentifyRetries);
  // No reset before a pass's first attempt: PowerOn or ChipErase has just given one.
  auto pass = [&] {
    initBar.SetValue(0);
    initBar.Show(true);
    for (int attempt = 0; attempt <= kIdentifyRetries; ++attempt) {
      const bool answered = ProgrammingEnable();
      if (Follows(DetailLevel::kSteps))
        Detail(DetailLevel::kSteps,
               "identify: attempt " + std::to_string(attempt + 1) + ": echo " + Hex2(enableEcho_) +
                   (answered ? ", the card is in programming mode" : " instead of 53; reset pulse"));
      if (answered) return true;
      ResetPulse();
      initBar.SetValue(std::min(initBar.Value() + 1, initBar.Maximum()));
      ProcessMessages();
    }
    return false;
  };
  misoAnd_ = ~0u;
  misoOr_ = 0;
  bool slowTried = DatasheetTiming || slowedForCommand_;
  bool found = false;
  try {
    found = pass();
    // One power cycle in each command, for its first identification that fails.
    if (!found && PowerCycleRetry) {
      Detail(DetailLevel::kSteps, "identify: no answer; a power cycle, then once more");
      PowerOff();
      Delay(100);
      PowerOn();
      PowerCycleRetry = false;
      found = pass();
      // Last, the datasheet's timing: some cards do not answer single pulses. The rest of the
      // command keeps it once the card has answered it.
      if (!found && !slowTried) {
        Detail(DetailLevel::kSteps, "identify: no answer; once more with the datasheet's timing");
        slowedForCommand_ = slowTried = true;
        ResetPulse();
        found = pass();
        if (found)
          host_.Note(kSlowedNote);
        else
          slowedForCommand_ = false;
      }
    }
  } catch (...) {
    initBar.Show(false);  // shown only while identifying, also when the port fails under it
    throw;
  }
  initBar.SetValue(kIdentifyRetries);
  ProcessMessages();
  initBar.Show(false);
  if (found) return true;
  ShowChip(-1, std::string());
  const MisoSeen seen = misoAnd_ == ~0u ? MisoSeen::kAlwaysHigh
                        : misoOr_ == 0  ? MisoSeen::kAlwaysLow
                                        : MisoSeen::kOutOfStep;
  Prompts().Beep();
  Prompts().Error(NoDeviceText(seen, PortLabel(), slowTried));
  return false;
}

void TCardLink::ReadSignature(uint8_t (&signature)[3]) {
  uint32_t slots[3] = {0, 0, 0};
  for (uint8_t i = 0; i < 3; ++i) {
    SendByte(0x30);
    SendByte(0x00);
    SendByte(i);
    ReadByteInto(slots[i]);
  }
  wire_->Flush();
  for (int i = 0; i < 3; ++i) {
    signature[i] = uint8_t(slots[i]);
    LogByte("ReadByte", signature[i]);
  }
}

bool TCardLink::ReadChipId(ChipUse use) {
  ShowChip(-1, std::string());
  ReadSignature(Signature);
  FlashPages = FlashPageSize = IntPages = IntPageSize = 0;
  // The external EEPROM follows the processor selected before this identification.
  ExtBlocks = ProcessorIndex == 1 ? 16 : 32;
  ExtBlockSize = 256;
  const std::string signature =
      "signature " + Hex2(Signature[0]) + " " + Hex2(Signature[1]) + " " + Hex2(Signature[2]) + ": ";

  if (Signature[0] == 0x1E && Signature[2] == 0x01) {
    for (const ChipGeometry& chip : kChips) {
      if (Signature[1] != chip.signature1) continue;
      FlashPages = chip.flashPages;
      FlashPageSize = 256;
      IntPages = chip.intPages;
      IntPageSize = 256;
      if (Follows(DetailLevel::kSteps))
        Detail(DetailLevel::kSteps, signature + kProcessorNames[chip.processorIndex] +
                                        " (external eeprom: " + std::to_string(ExtBlocks * ExtBlockSize) +
                                        " bytes, as " + kProcessorNames[ExtBlocks == 16 ? 1 : 0] + " was selected)");
      ShowChip(chip.processorIndex, std::string("Atmel ") + chip.identity);
      return true;
    }
  }
  const bool locked = std::equal(std::begin(Signature), std::end(Signature), kLockedSignature);
  Detail(DetailLevel::kSteps, signature + (locked ? "a locked card" : "no known chip"));
  Prompts().Beep();
  if (locked)
    Prompts().Error(use == ChipUse::kReadOrVerify ? "The card is locked: a locked card cannot be read or verified."
                                                  : "The card is locked. Erase it before programming it.");
  else
    Prompts().Error("Unknown processor ID");
  return false;
}

bool TCardLink::ChipErase() {
  Detail(DetailLevel::kSteps, "chip erase: flash, internal eeprom and lock bits");
  for (uint8_t b : {0xAC, 0x80, 0x00, 0x00}) SendByte(b);
  Delay(120);
  ResetPulse();
  return Identify();
}

bool TCardLink::WriteLockBits() {
  Detail(DetailLevel::kSteps, "lock bits: both programmed");
  for (uint8_t b : {0xAC, 0xE0, 0x00, 0x00}) SendByte(b);
  Written.lockBits = true;
  Delay(120);
  return true;
}

bool TCardLink::VerifyLockBits() {
  // The lock bits cannot be read back in serial mode; the signature hidden behind them shows
  // that both took.
  ResetPulse();
  if (!CheckCardAnswers()) return false;
  uint8_t signature[3];
  ReadSignature(signature);
  if (std::equal(std::begin(signature), std::end(signature), kLockedSignature)) {
    Detail(DetailLevel::kSteps, "lock bits: the signature reads 00 01 02, as a locked card's does");
    return true;
  }
  Prompts().Beep();
  Prompts().Error("The lock bits were not programmed.");
  return false;
}

std::string TCardLink::PortLabel() const {
  if (!OnLpt() && !wireLabel_.empty()) return wireLabel_;
  std::string name;
  if (LptPort)
    for (int i = 0; i < LptPort->PortCount(); ++i)
      if (LptPort->PortAddress(i) == BaseAddr) {
        name = LptPort->PortNames()[size_t(i)];
        break;
      }
  return "the LPT port " + (name.empty() ? std::string() : name + " ") + "at " + Hex4(BaseAddr);
}

bool TCardLink::CheckCardAnswers() {
  // A card pulled while the writers ran can go unnoticed: an empty slot reads back MISO's pull,
  // which equals some image bytes. An empty slot never echoes Programming Enable.
  for (int attempt = 0; attempt < kEnableAttempts; ++attempt) {
    if (ProgrammingEnable()) {
      Detail(DetailLevel::kPages, "the card still answers Programming Enable");
      return true;
    }
    SckPulse();
  }
  Prompts().Beep();
  Prompts().Error("The card stopped answering; it may have been removed.");
  return false;
}
