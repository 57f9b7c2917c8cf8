#include "Card.h"

#include <algorithm>

namespace sim {

namespace {

struct ChipFacts {
  const char* name;
  uint32_t flashBytes;
  uint32_t eepromBytes;
  std::array<uint8_t, 3> signature;
  uint32_t writeMicros;
  uint32_t slowestWriteMicros;
};

// Sizes and signatures from the datasheet. The datasheet's wait tables were not at hand, so the write times
// are avrdude.conf's min_write_delay and max_write_delay for each part, its chip_erase_delay and its lock-bit
// delay.
ChipFacts Facts(Chip chip) {
  if (chip == Chip::kAt90s4414) return {"AT90S4414", 4096, 256, {0x1E, 0x92, 0x01}, 9000, 20000};
  return {"AT90S8515", 8192, 512, {0x1E, 0x93, 0x01}, 4000, 9000};
}

// The datasheet: SCK low and high each longer than 2 XTAL1 cycles, RESET high at least 2.
constexpr uint8_t kStrictSckCycles = 3;
constexpr uint64_t kMinResetCycles = 2;

constexpr uint8_t kProgrammingEnable = 0xAC;  // also Chip Erase and Write Lock Bits, by the second byte
constexpr uint8_t kEnableSecond = 0x53;

bool KnownFirstByte(uint8_t b) {
  return b == kProgrammingEnable || (b & 0xF7) == 0x20 || (b & 0xF7) == 0x40 || b == 0xA0 || b == 0xC0 || b == 0x30;
}

}  // namespace

const char* ChipName(Chip chip) { return Facts(chip).name; }

Timing Timing::Defaults(Chip chip) {
  const uint32_t write = Facts(chip).writeMicros;
  return Timing{
      .flashWriteMicros = write,
      .eepromWriteMicros = write,
      .eepromEraseMicros = write / 2,
      .chipEraseMicros = 20000,
      .lockWriteMicros = 9000,
      .resetTimeoutMicros = 16000,  // tTOUT at 5 V, timed by the watchdog oscillator: 11 to 21 ms, 16 typical
      .enableWaitMicros = 20000,
      .supplyRiseMicros = 0,
  };
}

Timing Timing::Slowest(Chip chip) {
  Timing timing = Defaults(chip);
  const uint32_t write = Facts(chip).slowestWriteMicros;
  timing.flashWriteMicros = timing.eepromWriteMicros = write;
  timing.eepromEraseMicros = write / 2;
  timing.lockWriteMicros = std::max(timing.lockWriteMicros, write);
  timing.chipEraseMicros = std::max(timing.chipEraseMicros, write);
  // Three port pins into the card's decoupling capacitor; the programmer waits twice this.
  timing.supplyRiseMicros = 10000;
  return timing;
}

const char* DiagnosticName(Diagnostic kind) {
  switch (kind) {
    case Diagnostic::kSckHighShort:
      return "SCK high shorter than 2 cycles";
    case Diagnostic::kSckLowShort:
      return "SCK low shorter than 2 cycles";
    case Diagnostic::kResetPulseShort:
      return "RESET pulse shorter than 2 cycles";
    case Diagnostic::kEnableTooSoon:
      return "Programming Enable too soon after reset";
    case Diagnostic::kNotEnabled:
      return "instruction before Programming Enable";
    case Diagnostic::kUnknownInstruction:
      return "unknown instruction";
    case Diagnostic::kIgnoredWhileBusy:
      return "instruction ignored while busy";
    case Diagnostic::kIgnoredLocked:
      return "write ignored: locked";
    case Diagnostic::kWriteLostAtPowerOff:
      return "self-timed operation cut by power-off";
    case Diagnostic::kPartialSupply:
      return "VCC lines not all set";
    case Diagnostic::kBusContention:
      return "bus contention on SDA";
    case Diagnostic::kOpcodeMissing:
      return "opcode the chip lacks: core stopped";
    case Diagnostic::kUnmodelledIo:
      return "unmodelled I/O register";
    case Diagnostic::kReadOnlyWrite:
      return "write to the read-only PINB";
    case Diagnostic::kOutsideSram:
      return "data access outside the SRAM";
    case Diagnostic::kCoreAsleep:
      return "core asleep until reset";
    case Diagnostic::kSckEdgeMissed:
      return "SCK edge missed: phase of 2 cycles or fewer";
    case Diagnostic::kAwaitingReset:
      return "instruction after Chip Erase before a RESET pulse";
    case Diagnostic::kPowerUpLinesHigh:
      return "RESET or SCK high while the supply rose";
    case Diagnostic::kEnableBeforePowerUpReset:
      return "Programming Enable before the power-up's RESET pulse";
    case Diagnostic::kCount:
      break;
  }
  return "?";
}

Card::Card(VirtualClock& clock, Chip chip)
    : clock_(clock),
      chip_(chip),
      timing_(Timing::Defaults(chip)),
      flash_(Facts(chip).flashBytes, 0xFF),
      eeprom_(Facts(chip).eepromBytes, 0xFF),
      signature_(Facts(chip).signature) {}

// ---------------------------------------------------------------- lines

void Card::SetLines(uint8_t lines) {
  // The oscillator ran since the last access with the lines as they were then: the new ones act from now on.
  if (clockMode_ == ClockMode::kOwnOscillator) AdvanceOscillator();
  const uint8_t changed = lines ^ lines_;
  lines_ = lines;
  if (!inserted_) return;
  if (pending_.op != Operation::kNone) Settle();
  if (changed == 0) return;
  if (tracing_) TraceLines(changed);
  if (changed & kVcc) {
    const uint8_t vcc = lines & kVcc;
    if (vcc != 0 && vcc != kVcc) Diagnose(Diagnostic::kPartialSupply, vcc);
    if (vcc == kVcc && !powered_) {
      PowerUp();
      return;
    }
    if (vcc != kVcc && powered_) PowerDown();
  }
  if (!powered_) return;
  if (strict_ && (changed & lines & (kReset | kSck)) && Rising()) PowerUpBroken();
  if (changed & kReset) {
    if (lines & kReset) {
      serialAtResetRise_ = serial_;
      if (strict_) {
        resetRiseMicros_ = clock_.Peek();
        sckLowAtResetRise_ = !(lines & kSck);
      }
      LeaveReset();
    } else {
      const uint64_t high = cycles_ - resetHighCycle_;
      if (high < kMinResetCycles) Diagnose(Diagnostic::kResetPulseShort, static_cast<uint32_t>(high));
      // The datasheet's remedy for a power-up with SCK not held low: a RESET pulse of at least two XTAL1
      // cycles after SCK has been set to 0.
      if (strict_ && !powerUpClean_ && high >= kMinResetCycles && sckLowAtResetRise_ && !(lines & kSck) &&
          resetRiseMicros_ - poweredMicros_ >= timing_.supplyRiseMicros)
        powerUpClean_ = true;
      EnterReset();
      if (strict_ && high < kMinResetCycles) {
        // Too short to reset the serial logic: the frame goes on where it was, and so does the wait.
        serial_ = serialAtResetRise_;
        resetLowMicros_ = resetLowBefore_;
      }
    }
  }
  if (clockMode_ == ClockMode::kXtal1Pulses) {
    if ((changed & kXtal1) && (lines & kXtal1)) {
      XtalEdge();
    } else if ((changed & kXtal1) && (lines & kReset)) {
      controller_->XtalFall(PortBPins());
    }
  } else if ((changed & kSck) && !(lines & kReset)) {
    // With its own oscillator the card samples far faster than the port changes: every SCK change is an edge.
    SerialSample();
  }
}

void Card::TraceLines(uint8_t changed) {
  if (changed & kVcc) Trace(TraceKind::kPower, (lines_ & kVcc) == kVcc);
  if (changed & kReset) Trace(TraceKind::kReset, (lines_ & kReset) != 0);
  if (changed & kMosi) Trace(TraceKind::kMosi, (lines_ & kMosi) != 0);
  if (changed & kSck) Trace(TraceKind::kSck, (lines_ & kSck) != 0);
}

bool Card::Miso() {
  if (!inserted_ || !powered_) return misoPull_;
  if (clockMode_ == ClockMode::kOwnOscillator) AdvanceOscillator();
  if (!(lines_ & kReset)) return serial_.miso;
  if (drive_.output & (1u << kPbMiso)) return (drive_.level >> kPbMiso) & 1u;
  return misoPull_;
}

void Card::SetStrict(bool strict) {
  strict_ = strict;
  timing_ = strict ? Timing::Slowest(chip_) : Timing::Defaults(chip_);
}

void Card::SetClockMode(ClockMode mode, uint32_t oscillatorHz) {
  if (clockMode_ != mode || oscillatorHz_ != oscillatorHz) {
    AdvanceOscillator();
    clockMode_ = mode;
    oscillatorHz_ = oscillatorHz;
    oscillatorLastMicros_ = clock_.Peek();
    oscillatorRemainder_ = 0;
  }
}

// ---------------------------------------------------------------- power and reset

bool Card::Rising() const { return clock_.Peek() - poweredMicros_ < timing_.supplyRiseMicros; }

void Card::PowerUpBroken() {
  if (powerUpClean_) Diagnose(Diagnostic::kPowerUpLinesHigh, lines_ & (kReset | kSck));
  powerUpClean_ = false;
}

void Card::PowerUp() {
  powered_ = true;
  poweredMicros_ = resetRiseMicros_ = clock_.Peek();
  sckLowAtResetRise_ = !(lines_ & kSck);
  powerUpClean_ = true;
  if (strict_ && (lines_ & (kReset | kSck))) PowerUpBroken();
  pending_ = {};
  running_ = false;
  drive_ = {};
  oscillatorLastMicros_ = clock_.Peek();
  oscillatorRemainder_ = 0;
  controller_->PowerUp();
  controller_->Reset();
  if (bus_) bus_->PowerUp();
  i2cMonitor_ = {};
  UpdateBus();
  resetLowMicros_ = clock_.Peek();
  if (lines_ & kReset) {
    serialAtResetRise_ = {};
    serialAtResetRise_.sck = (lines_ & kSck) != 0;
    LeaveReset();
  } else {
    RestartSerial();
  }
}

void Card::PowerDown() {
  Settle();
  if (pending_.op != Operation::kNone) Diagnose(Diagnostic::kWriteLostAtPowerOff, pending_.frame);
  // The EEPROM erases a byte before it writes it: a write cut after its erase leaves the byte erased.
  if (strict_ && pending_.op == Operation::kEepromWrite &&
      clock_.Peek() >= pending_.startMicros + timing_.eepromEraseMicros && !Stuck(Memory::kEeprom, pending_.address)) {
    eeprom_[pending_.address] = 0xFF;
  }
  pending_ = {};
  powered_ = false;
  running_ = false;
  serial_ = {};
  drive_ = {};
  sdaLine_ = sclLine_ = true;
  if (bus_) bus_->PowerDown();
}

void Card::EnterReset() {
  resetLowBefore_ = resetLowMicros_;
  running_ = false;
  if (drive_.output | drive_.pullUp) {
    drive_ = {};
    UpdateBus();
  }
  controller_->Reset();
  RestartSerial();
  resetLowMicros_ = clock_.Peek();
}

void Card::LeaveReset() {
  serial_.enabled = false;
  if (tracing_) Trace(TraceKind::kMiso, 2);
  resetHighCycle_ = cycles_;
  runFromMicros_ = clock_.Peek() + timing_.resetTimeoutMicros;
  running_ = false;
}

void Card::RestartSerial() {
  serial_ = {};
  serial_.sck = (lines_ & kSck) != 0;
  if (tracing_) Trace(TraceKind::kMiso, 0);
}

void Card::Remove() {
  if (!inserted_) return;
  if (clockMode_ == ClockMode::kOwnOscillator) AdvanceOscillator();
  if (powered_) PowerDown();
  inserted_ = false;
}

void Card::Insert() {
  if (inserted_) return;
  inserted_ = true;
  if ((lines_ & kVcc) == kVcc) PowerUp();
}

// ---------------------------------------------------------------- clock

void Card::XtalEdge() {
  ++cycles_;
  if (!(lines_ & kReset)) {
    SerialSample();
    return;
  }
  if (!running_) {
    if (clock_.Peek() < runFromMicros_) return;
    running_ = true;
  }
  RunCycle();
}

void Card::AdvanceOscillator() {
  const uint64_t now = clock_.Peek();
  const uint64_t last = oscillatorLastMicros_;
  oscillatorLastMicros_ = now;
  if (!powered_ || clockMode_ != ClockMode::kOwnOscillator || now <= last) return;
  oscillatorRemainder_ += (now - last) * oscillatorHz_;
  uint64_t cycles = oscillatorRemainder_ / 1'000'000;
  oscillatorRemainder_ %= 1'000'000;
  if (cycles == 0) return;
  if (!(lines_ & kReset) || controller_ == &idle_) {
    cycles_ += cycles;
    return;
  }
  if (!running_) {
    if (now < runFromMicros_) {
      cycles_ += cycles;
      return;
    }
    // Only the cycles after the time-out ran.
    const uint64_t late = std::min(cycles, (now - std::max(last, runFromMicros_)) * oscillatorHz_ / 1'000'000);
    cycles_ += cycles - late;
    cycles = late;
    running_ = true;
  }
  for (uint64_t i = 0; i < cycles; ++i) {
    ++cycles_;
    controller_->XtalFall(PortBPins());
    RunCycle();
  }
}

// ---------------------------------------------------------------- serial programming

// The strict card takes a new SCK level as an edge only once it has held for more than 2 XTAL1 cycles; a level
// that goes back sooner was never seen.
bool Card::StrictSckEdge(bool sck) {
  if (sck == serial_.sck) {
    if (serial_.pendingSamples != 0) Diagnose(Diagnostic::kSckEdgeMissed, serial_.pendingSamples);
    serial_.pendingSamples = 0;
    return false;
  }
  if (++serial_.pendingSamples < kStrictSckCycles) return false;
  serial_.pendingSamples = 0;
  return true;
}

bool Card::EnableTooSoon() const { return clock_.Peek() - resetLowMicros_ < timing_.enableWaitMicros; }

void Card::SerialSample() {
  const bool sck = (lines_ & kSck) != 0;
  if (strict_ && clockMode_ == ClockMode::kXtal1Pulses && !StrictSckEdge(sck)) return;
  if (sck == serial_.sck) return;
  const uint64_t phase = cycles_ - serial_.edgeCycle;
  if (serial_.phaseKnown && phase < 2) {
    Diagnose(sck ? Diagnostic::kSckLowShort : Diagnostic::kSckHighShort, static_cast<uint32_t>(phase));
  }
  serial_.phaseKnown = true;
  serial_.edgeCycle = cycles_;
  serial_.sck = sck;
  if (sck) {
    SckRise((lines_ & kMosi) != 0);
  } else {
    SckFall();
  }
}

void Card::SckRise(bool mosi) {
  serial_.in = static_cast<uint8_t>((serial_.in << 1) | (mosi ? 1 : 0));
  if ((++serial_.bitCount & 7) != 0) return;
  const unsigned index = (serial_.bitCount >> 3) - 1;
  serial_.bytes[index] = serial_.in;
  // The byte just received goes out during the next one, unless a read puts its data there; but only in a
  // frame whose first byte is an instruction. A frame out of step stays silent, so the Programming Enable echo
  // tells the programmer it is in step (an echo of every byte would only be the input delayed by 8 bits,
  // whatever the framing).
  if (index == 0) {
    serial_.inStep = serial_.in == kProgrammingEnable || (serial_.enabled && KnownFirstByte(serial_.in));
    // The strict card gives no echo to what it is going to ignore.
    if (strict_ && (serial_.awaitingReset || (!serial_.enabled && (EnableTooSoon() || !powerUpClean_))))
      serial_.inStep = false;
  }
  serial_.out = serial_.inStep ? serial_.in : 0;
  if (index == 2) {
    uint8_t value;
    if (serial_.inStep && serial_.enabled && ReadInstruction(value)) serial_.out = value;
  } else if (index == 3) {
    serial_.bitCount = 0;
    ExecuteFrame();
  }
}

void Card::SckFall() {
  SetSerialMiso((serial_.out & 0x80) != 0);
  serial_.out = static_cast<uint8_t>(serial_.out << 1);
}

void Card::SetSerialMiso(bool level) {
  if (level == serial_.miso) return;
  serial_.miso = level;
  if (tracing_) Trace(TraceKind::kMiso, level);
}

uint32_t Card::Frame() const {
  const auto& b = serial_.bytes;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

bool Card::ReadInstruction(uint8_t& value) {
  const auto& b = serial_.bytes;
  const bool locked = (lock_ & kUnlocked) == 0;
  if ((b[0] & 0xF7) == 0x20) {  // 0010 H000, xxxx aaaa, bbbb bbbb: program memory, word address a:b
    const uint32_t word = (uint32_t{b[1]} & 0x0F) << 8 | b[2];
    const uint32_t address = (word * 2 + ((b[0] >> 3) & 1)) % flash_.size();
    Settle();
    if (locked) {
      value = kLockedReadValue;
    } else if (pending_.op == Operation::kFlashWrite && pending_.address == address) {
      value = kFlashPollValue;
    } else {
      value = flash_[address];
    }
    return true;
  }
  if (b[0] == 0xA0) {  // 1010 0000, xxxx xxxa, bbbb bbbb
    const uint32_t address = ((uint32_t{b[1]} & 0x01) << 8 | b[2]) % eeprom_.size();
    Settle();
    if (locked) {
      value = kLockedReadValue;
    } else if (pending_.op == Operation::kEepromWrite && pending_.address == address) {
      const bool erasing = clock_.Peek() < pending_.startMicros + timing_.eepromEraseMicros;
      value = erasing ? kEepromErasePollValue : kEepromWritePollValue;
    } else {
      value = eeprom_[address];
    }
    return true;
  }
  if (b[0] == 0x30) {  // 0011 0000, xxxx xxxx, xxxx xxbb
    const unsigned index = b[2] & 0x03;
    // The datasheet has three signature bytes; the fourth address reads as an erased byte. In lock mode 3
    // the serial mode cannot read them and returns 00, 01, 02 instead (Signature Bytes, note 1).
    if (index >= 3) {
      value = 0xFF;
    } else {
      value = locked ? static_cast<uint8_t>(index) : signature_[index];
    }
    return true;
  }
  return false;
}

void Card::ExecuteFrame() {
  const auto& b = serial_.bytes;
  const uint32_t frame = Frame();
  if (tracing_) Trace(TraceKind::kInstruction, frame);
  if (serial_.awaitingReset) {
    Diagnose(Diagnostic::kAwaitingReset, frame);
    return;
  }
  if (b[0] == kProgrammingEnable && b[1] == kEnableSecond) {
    const uint64_t waited = clock_.Peek() - resetLowMicros_;
    if (waited < timing_.enableWaitMicros) {
      Diagnose(Diagnostic::kEnableTooSoon, static_cast<uint32_t>(waited));
      if (strict_ && !serial_.enabled) return;
    }
    if (strict_ && !powerUpClean_) {
      Diagnose(Diagnostic::kEnableBeforePowerUpReset, frame);
      return;
    }
    serial_.enabled = true;
    return;
  }
  if (!serial_.enabled) {
    Diagnose(Diagnostic::kNotEnabled, frame);
    return;
  }
  if ((b[0] & 0xF7) == 0x20 || b[0] == 0xA0 || b[0] == 0x30) return;  // reads were answered during byte 4

  Operation op = Operation::kNone;
  uint32_t address = 0;
  uint8_t value = b[3];
  uint32_t micros = 0;
  if (b[0] == kProgrammingEnable && (b[1] & 0xE0) == 0x80) {  // 100x xxxx
    op = Operation::kChipErase;
    micros = timing_.chipEraseMicros;
  } else if (b[0] == kProgrammingEnable && (b[1] & 0xE0) == 0xE0) {  // 111x x21x
    op = Operation::kLockWrite;
    value = b[1] & kUnlocked;
    micros = timing_.lockWriteMicros;
  } else if ((b[0] & 0xF7) == 0x40) {  // 0100 H000
    op = Operation::kFlashWrite;
    const uint32_t word = (uint32_t{b[1]} & 0x0F) << 8 | b[2];
    address = (word * 2 + ((b[0] >> 3) & 1)) % flash_.size();
    micros = timing_.flashWriteMicros;
  } else if (b[0] == 0xC0) {  // 1100 0000
    op = Operation::kEepromWrite;
    address = ((uint32_t{b[1]} & 0x01) << 8 | b[2]) % eeprom_.size();
    micros = timing_.eepromWriteMicros;
  } else {
    Diagnose(Diagnostic::kUnknownInstruction, frame);
    return;
  }
  Settle();
  if (pending_.op != Operation::kNone) {
    Diagnose(Diagnostic::kIgnoredWhileBusy, frame);
    return;
  }
  if ((op == Operation::kFlashWrite || op == Operation::kEepromWrite) && !(lock_ & kLb1)) {
    Diagnose(Diagnostic::kIgnoredLocked, frame);
    return;
  }
  pending_ = {op, address, value, frame, clock_.Peek(), clock_.Peek() + micros};
  if (op == Operation::kChipErase && strict_) {
    serial_.enabled = false;
    serial_.awaitingReset = true;
  }
  if (micros == 0) Complete();
}

void Card::Settle() {
  if (pending_.op != Operation::kNone && clock_.Peek() >= pending_.doneMicros) Complete();
}

void Card::Complete() {
  switch (pending_.op) {
    case Operation::kFlashWrite:
      // Programming only clears bits; only Chip Erase sets them again.
      if (!Stuck(Memory::kFlash, pending_.address)) flash_[pending_.address] &= pending_.value;
      break;
    case Operation::kEepromWrite:
      if (!Stuck(Memory::kEeprom, pending_.address)) eeprom_[pending_.address] = pending_.value;
      break;
    case Operation::kChipErase:
      std::fill(flash_.begin(), flash_.end(), 0xFF);
      std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
      lock_ = kUnlocked;
      break;
    case Operation::kLockWrite:
      lock_ &= pending_.value;
      break;
    case Operation::kNone:
      break;
  }
  pending_ = {};
}

void Card::AddStuckByte(Memory memory, uint32_t address) { stuck_.emplace_back(memory, address); }

bool Card::Stuck(Memory memory, uint32_t address) const {
  return std::find(stuck_.begin(), stuck_.end(), std::make_pair(memory, address)) != stuck_.end();
}

bool Card::Busy() {
  Settle();
  return pending_.op != Operation::kNone;
}

std::vector<uint8_t>& Card::Flash() {
  Settle();
  return flash_;
}

std::vector<uint8_t>& Card::Eeprom() {
  Settle();
  return eeprom_;
}

uint8_t Card::LockBits() {
  Settle();
  return lock_;
}

// ---------------------------------------------------------------- running controller

void Card::AttachController(RunningController* controller) {
  controller_ = controller ? controller : &idle_;
  if (powered_) {
    controller_->PowerUp();
    controller_->Reset();
    drive_ = {};
    UpdateBus();
  }
}

void Card::AttachBusDevice(BusDevice* device) {
  bus_ = device;
  if (powered_ && bus_) bus_->PowerUp();
  UpdateBus();
}

uint8_t Card::PortBPins() const {
  uint8_t pins = drive_.output & drive_.level;
  const uint8_t inputs = static_cast<uint8_t>(~drive_.output);
  pins |= inputs & drive_.pullUp & 0x1C;  // PB2-PB4: nothing outside, only the pull-up
  if ((inputs >> kPbMosi) & 1) pins |= (lines_ & kMosi) ? 1u << kPbMosi : 0;
  if ((inputs >> kPbSck) & 1) pins |= (lines_ & kSck) ? 1u << kPbSck : 0;
  if ((inputs >> kPbMiso) & 1) pins |= misoPull_ ? 1u << kPbMiso : 0;
  pins &= static_cast<uint8_t>(~((1u << kPbSda) | (1u << kPbScl)));
  pins |= (sdaLine_ ? 1u << kPbSda : 0) | (sclLine_ ? 1u << kPbScl : 0);
  return pins;
}

void Card::RunCycle() {
  controller_->Cycle(PortBPins());
  const PortBDrive drive = controller_->Drive();
  if (drive.output != drive_.output || drive.level != drive_.level || drive.pullUp != drive_.pullUp) {
    ApplyDrive(drive);
  }
}

void Card::ApplyDrive(const PortBDrive& drive) {
  constexpr uint8_t kMisoBit = 1u << kPbMiso;
  const auto misoOf = [](const PortBDrive& d) -> uint32_t {
    return (d.output & kMisoBit) ? ((d.level & kMisoBit) ? 1 : 0) : 2;
  };
  if (tracing_ && misoOf(drive) != misoOf(drive_)) Trace(TraceKind::kMiso, misoOf(drive));
  const bool busChanged = ((drive.output ^ drive_.output) | (drive.level ^ drive_.level)) & 0x03;
  drive_ = drive;
  if (busChanged) UpdateBus();
}

void Card::UpdateBus() {
  const bool sdaOut = drive_.output & (1u << kPbSda);
  const bool sdaHigh = drive_.level & (1u << kPbSda);
  const bool sclOut = drive_.output & (1u << kPbScl);
  const bool sclHigh = drive_.level & (1u << kPbScl);
  sclLine_ = !(sclOut && !sclHigh);
  const bool controllerLow = sdaOut && !sdaHigh;
  sdaLine_ = !(controllerLow || (bus_ && bus_->HoldsSdaLow()));
  if (!powered_) return;
  // The device may answer the change by taking or letting go of SDA (only ever while SCL is low); it then sees
  // the line as its answer left it.
  for (int round = 0; round < 3; ++round) {
    ObserveBus();
    if (!bus_) return;
    bus_->Update(sclLine_, sdaLine_);
    const bool sda = !(controllerLow || bus_->HoldsSdaLow());
    if (sda == sdaLine_) break;
    sdaLine_ = sda;
  }
  if (bus_->HoldsSdaLow() && sdaOut && sdaHigh) Diagnose(Diagnostic::kBusContention);
}

void Card::ObserveBus() {
  const auto event = i2cMonitor_.Update(sclLine_, sdaLine_);
  if (!event || !tracing_) return;
  switch (event->kind) {
    case I2cEvent::Kind::kStart:
      Trace(TraceKind::kI2cStart, 0);
      break;
    case I2cEvent::Kind::kByte:
      Trace(TraceKind::kI2cByte, event->value | (event->ack ? 0x100u : 0u));
      break;
    case I2cEvent::Kind::kStop:
      Trace(TraceKind::kI2cStop, 0);
      break;
  }
}

// ---------------------------------------------------------------- observation

void Card::Diagnose(Diagnostic kind, uint32_t detail) {
  ++diagnosticCounts_[static_cast<size_t>(kind)];
  if (diagnostics_.size() < kMaxKeptDiagnostics) diagnostics_.push_back({kind, cycles_, clock_.Peek(), detail});
}

void Card::ClearDiagnostics() {
  diagnosticCounts_ = {};
  diagnostics_.clear();
}

}  // namespace sim
