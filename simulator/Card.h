#pragma once
// The simulated smart card with the programmer's wiring: an AT90S8515 or AT90S4414 whose lines are the bits of
// the PC's data register, and whose MISO comes back on a status input (VirtualPort maps the two registers).
// Written from the AT90S8515/AT90S4414 datasheet alone.
//
// Data-register lines: bits 0-2 VCC (powered only while all three are set), bit 3 XTAL1 (the card has no
// oscillator: each rising edge is one system-clock cycle), bit 4 RESET (low holds the controller in reset),
// bit 5 MOSI (PB5), bit 6 SCK (PB7), bit 7 not connected. MISO (PB6) reads the level the programmer's pull
// gives (SetMisoPull, default high) whenever nothing drives it.
//
// While powered, clocked and held in reset the serial programming logic runs: it samples SCK and MOSI at each
// rising XTAL1 edge, shifts MOSI in on a rising SCK edge and the next bit out on a falling one; bytes are
// framed by counting 32 rising SCK edges from the last time RESET was high. Each byte is echoed during the next
// one, but only in a frame whose first byte is an instruction (before Programming Enable, only its 0xAC): a
// frame out of step gives no echo.
//
// Seam for a running controller (the AVR core) and the 24C64 (see RunningController.h):
//   - AttachController(RunningController*): while powered, RESET high and past the reset time-out
//     (Timing::resetTimeoutMicros of the clock's time after RESET rose or power came), each rising XTAL1 edge
//     calls Cycle(pins) once. In ClockMode::kOwnOscillator the card instead runs oscillatorHz cycles per second
//     of the clock's time, caught up at every port access (and at Remove()) with the lines as they stood since
//     the access before: time in reset or in the time-out runs no program, time without supply no oscillator.
//     PowerUp() is called when power comes, Reset() when power comes and whenever RESET goes low.
//   - Port B as the card wires it: PB5 reads the PC's MOSI line, PB7 its SCK line, PB6 drives MISO when
//     Drive() makes it an output (otherwise the programmer's pull), PB0/PB1 are the 24C64's SDA/SCL with
//     pull-ups (a line is low when either side drives it low; driving high against a low is a bus contention
//     diagnostic), PB2-PB4 read their pull-up or 0.
//   - AttachBusDevice(BusDevice*): the device on PB0/PB1; its Memory() is saved with the card. It sees the
//     lines again after its own answer; the trace decodes the bus (start, bytes with acknowledge, stop).
//   - XtalFall(pins) at each falling XTAL1 edge while RESET is high: the controller's input latch.
//   - The controller reads Flash()/Eeprom(), and reports with Diagnose() and Trace() (cycle-stamped).
// With nothing attached the controller is IdleController: it runs nothing and drives nothing.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "Clock.h"
#include "RunningController.h"
#include "i2c/I2cMonitor.h"

namespace sim {

enum class Chip : uint8_t { kAt90s8515, kAt90s4414 };
enum class ClockMode : uint8_t { kXtal1Pulses, kOwnOscillator };
enum class Memory : uint8_t { kFlash, kEeprom };

const char* ChipName(Chip chip);

// Self-timed operations and waits, in microseconds of the clock's time.
struct Timing {
  uint32_t flashWriteMicros;
  uint32_t eepromWriteMicros;
  uint32_t eepromEraseMicros;  // the auto-erase that opens an EEPROM write (reads 0x80, then 0x7F)
  uint32_t chipEraseMicros;
  uint32_t lockWriteMicros;
  uint32_t resetTimeoutMicros;  // internal reset held this long after RESET rises or power comes
  uint32_t enableWaitMicros;    // the datasheet's wait from reset to Programming Enable
  // Strict: how long the supply takes to rise once the port's pins come on; a line raised sooner is raised
  // during the power-up (no datasheet figure: the port's pins charging the card's decoupling).
  uint32_t supplyRiseMicros;

  static Timing Defaults(Chip chip);
  // The datasheet's slowest write times (a card below 5 V, as one powered from the port's data lines runs).
  static Timing Slowest(Chip chip);
};

enum class Diagnostic : uint8_t {
  kSckHighShort,         // SCK high for fewer than 2 system-clock cycles (detail: cycles)
  kSckLowShort,          // SCK low for fewer than 2 cycles (detail: cycles)
  kResetPulseShort,      // RESET high for fewer than 2 cycles (detail: cycles)
  kEnableTooSoon,        // Programming Enable sooner than the wait after reset (detail: microseconds)
  kNotEnabled,           // instruction before Programming Enable, ignored (detail: the frame)
  kUnknownInstruction,   // (detail: the frame)
  kIgnoredWhileBusy,     // write or erase while a self-timed operation runs (detail: the frame)
  kIgnoredLocked,        // write with lock bit 1 programmed (detail: the frame)
  kWriteLostAtPowerOff,  // power went while a self-timed operation ran (detail: the frame)
  kPartialSupply,        // some VCC lines set, not all (detail: the lines)
  kBusContention,        // the controller drives SDA high while the bus device pulls it low
  kOpcodeMissing,        // the core met an opcode the chip lacks and stopped (detail: the opcode)
  kUnmodelledIo,         // an I/O register the card's programs do not use (detail: see sim::CoreDiagnostic)
  kReadOnlyWrite,        // a write to PINB (detail: the value)
  kOutsideSram,          // a data access past the internal SRAM (detail: see sim::CoreDiagnostic)
  kCoreAsleep,           // SLEEP with sleep enabled: nothing wakes the core until reset
  kSckEdgeMissed,        // strict: SCK changed back after 2 or fewer cycles, the edge unseen (detail: cycles)
  kAwaitingReset,        // strict: instruction after Chip Erase before a RESET pulse, ignored (detail: the frame)
  kPowerUpLinesHigh,     // strict: RESET or SCK high while the supply rose (detail: the lines)
  kEnableBeforePowerUpReset,  // strict: Programming Enable after such a power-up, before its RESET pulse (detail: the frame)
  kCount
};
const char* DiagnosticName(Diagnostic kind);

struct DiagnosticRecord {
  Diagnostic kind;
  uint64_t cycle;
  uint64_t micros;
  uint32_t detail;
};

enum class TraceKind : uint8_t {
  kPower,        // value 1 = powered, 0 = not
  kReset,        // RESET line level
  kMosi,         // MOSI line level
  kSck,          // SCK line level
  kMiso,         // what the card drives on MISO: 0, 1, or 2 = nothing
  kInstruction,  // a complete serial frame, byte 1 in the top bits
  kPinbRead,     // what an instruction executing in this cycle read from PINB
  kI2cStart,     // SDA fell while SCL was high (a repeated start looks the same)
  kI2cByte,      // a byte on the bus: the 8 bits, plus 0x100 when acknowledged on the ninth clock
  kI2cStop,      // SDA rose while SCL was high
  kCount
};

struct TraceEvent {
  uint64_t cycle;
  uint64_t micros;
  TraceKind kind;
  uint32_t value;
};

class Card {
 public:
  static constexpr uint8_t kVcc = 0x07;
  static constexpr uint8_t kXtal1 = 0x08;
  static constexpr uint8_t kReset = 0x10;
  static constexpr uint8_t kMosi = 0x20;
  static constexpr uint8_t kSck = 0x40;
  // Read from flash and EEPROM once both lock bits are programmed (the signature then reads 00, 01, 02).
  static constexpr uint8_t kLockedReadValue = 0x00;
  static constexpr uint8_t kFlashPollValue = 0x7F;
  static constexpr uint8_t kEepromErasePollValue = 0x80;
  static constexpr uint8_t kEepromWritePollValue = 0x7F;
  // Lock bits as bits 2 (LB2) and 1 (LB1) of the Write Lock Bits instruction's second byte; 1 = unprogrammed.
  static constexpr uint8_t kLb1 = 0x02;
  static constexpr uint8_t kLb2 = 0x04;
  static constexpr uint8_t kUnlocked = kLb1 | kLb2;
  static constexpr size_t kMaxKeptDiagnostics = 4096;

  explicit Card(VirtualClock& clock, Chip chip = Chip::kAt90s8515);
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // --- The programmer's side (VirtualPort calls these once per access)
  void SetLines(uint8_t lines);
  uint8_t Lines() const { return lines_; }
  // The level on the PC's MISO input.
  bool Miso();

  // --- Settings
  Chip GetChip() const { return chip_; }
  const Timing& GetTiming() const { return timing_; }
  void SetTiming(const Timing& timing) { timing_ = timing; }
  // kOwnOscillator: a card with its own oscillator (programmer run with "-NOCLK"); XTAL1 is then ignored.
  void SetClockMode(ClockMode mode, uint32_t oscillatorHz = 4'000'000);
  ClockMode GetClockMode() const { return clockMode_; }
  // The level MISO reads while nothing drives it (the adapter's pull-up, or a pull-down).
  void SetMisoPull(bool high) { misoPull_ = high; }
  // A card that accepts what the datasheet allows and no more: an SCK level held for 2 XTAL1 cycles or fewer
  // is not seen, a RESET pulse shorter than 2 cycles does not restart the framing, Programming Enable sooner
  // than enableWaitMicros after reset is ignored (no echo), and after Chip Erase nothing is accepted until a
  // RESET pulse and a new Programming Enable. An EEPROM byte reads 0xFF once its auto-erase has run, also when
  // the write that follows is cut. Switching it on or off sets the chip's slowest or default timing; SetTiming
  // afterwards changes that. Power must come while RESET and SCK are low and stay so until the supply has
  // risen (supplyRiseMicros); otherwise Programming Enable is ignored until a RESET pulse of at least 2
  // cycles, raised with SCK low once the supply is up. The lenient card only records the short phases and
  // the early enable.
  void SetStrict(bool strict);
  bool Strict() const { return strict_; }

  // --- Faults
  void Remove();  // no card in the slot (also: pulled out)
  void Insert();
  bool Inserted() const { return inserted_; }
  void SetSignature(const std::array<uint8_t, 3>& signature) { signature_ = signature; }
  const std::array<uint8_t, 3>& Signature() const { return signature_; }
  // A byte that never takes a written value: writes to it run their time and leave it as it was.
  void AddStuckByte(Memory memory, uint32_t address);

  // --- The second half's seam
  void AttachController(RunningController* controller);
  void AttachBusDevice(BusDevice* device);
  // The levels on port B as the controller would read them now.
  uint8_t PortBPins() const;
  bool SdaLine() const { return sdaLine_; }
  bool SclLine() const { return sclLine_; }

  // --- What tests see (completed self-timed operations are applied first)
  std::vector<uint8_t>& Flash();
  std::vector<uint8_t>& Eeprom();
  uint8_t LockBits();
  void SetLockBits(uint8_t bits) { lock_ = bits & kUnlocked; }
  bool Powered() const { return powered_; }
  bool InReset() const { return powered_ && !(lines_ & kReset); }
  bool ProgrammingEnabled() const { return serial_.enabled; }
  bool Busy();
  uint64_t Cycles() const { return cycles_; }
  uint64_t NowMicros() const { return clock_.Peek(); }

  void Diagnose(Diagnostic kind, uint32_t detail = 0);
  uint64_t DiagnosticCount(Diagnostic kind) const { return diagnosticCounts_[static_cast<size_t>(kind)]; }
  // The first kMaxKeptDiagnostics records; the counts go on.
  const std::vector<DiagnosticRecord>& Diagnostics() const { return diagnostics_; }
  void ClearDiagnostics();

  void EnableTrace(bool on) { tracing_ = on; }
  void Trace(TraceKind kind, uint32_t value) {
    if (tracing_) trace_.push_back({cycles_, clock_.Peek(), kind, value});
  }
  const std::vector<TraceEvent>& TraceEvents() const { return trace_; }
  void ClearTrace() { trace_.clear(); }

  // --- Non-volatile state (flash, EEPROM, lock bits, the bus device's memory) in one file; a damaged
  // file, one for another chip, or one that cannot be read raises std::runtime_error and changes nothing.
  void Save(std::ostream& out);
  void Load(std::istream& in);
  void Save(const std::string& path);
  void Load(const std::string& path);

 private:
  enum class Operation : uint8_t { kNone, kFlashWrite, kEepromWrite, kChipErase, kLockWrite };
  struct Pending {
    Operation op = Operation::kNone;
    uint32_t address = 0;
    uint8_t value = 0;
    uint32_t frame = 0;
    uint64_t startMicros = 0;
    uint64_t doneMicros = 0;
  };
  struct Serial {
    bool sck = false;  // SCK as last sampled
    bool phaseKnown = false;
    bool enabled = false;
    bool inStep = false;  // the frame's first byte was an instruction
    bool miso = false;
    bool awaitingReset = false;  // strict: Chip Erase ran, only a RESET pulse is accepted
    uint8_t pendingSamples = 0;  // strict: XTAL1 cycles SCK has held a level not yet taken as an edge
    uint8_t bitCount = 0;  // rising SCK edges into the frame
    uint8_t in = 0;
    uint8_t out = 0;
    std::array<uint8_t, 4> bytes{};
    uint64_t edgeCycle = 0;
  };

  void PowerUp();
  // Strict: the supply still rising, and a line raised meanwhile.
  bool Rising() const;
  void PowerUpBroken();
  void PowerDown();
  void EnterReset();
  void LeaveReset();
  bool StrictSckEdge(bool sck);
  bool EnableTooSoon() const;
  void RestartSerial();
  void XtalEdge();
  void SerialSample();
  void SckRise(bool mosi);
  void SckFall();
  void SetSerialMiso(bool level);
  bool ReadInstruction(uint8_t& value);
  void ExecuteFrame();
  void Settle();
  void Complete();
  bool Stuck(Memory memory, uint32_t address) const;
  uint32_t Frame() const;
  void AdvanceOscillator();
  void RunCycle();
  void ApplyDrive(const PortBDrive& drive);
  void UpdateBus();
  void ObserveBus();
  void TraceLines(uint8_t changed);

  VirtualClock& clock_;
  Chip chip_;
  Timing timing_;
  ClockMode clockMode_ = ClockMode::kXtal1Pulses;
  uint32_t oscillatorHz_ = 4'000'000;
  bool misoPull_ = true;
  bool strict_ = false;
  bool inserted_ = true;
  bool powered_ = false;
  bool tracing_ = false;
  uint8_t lines_ = 0;
  uint64_t cycles_ = 0;

  std::vector<uint8_t> flash_;
  std::vector<uint8_t> eeprom_;
  uint8_t lock_ = kUnlocked;
  std::array<uint8_t, 3> signature_{};
  std::vector<std::pair<Memory, uint32_t>> stuck_;

  Serial serial_;
  Serial serialAtResetRise_;  // strict: the framing a RESET pulse too short to see leaves as it was
  Pending pending_;
  uint64_t resetLowMicros_ = 0;  // when the serial logic last (re)started
  uint64_t resetLowBefore_ = 0;  // its value before the last RESET fall
  uint64_t resetHighCycle_ = 0;  // cycle count when RESET last rose
  uint64_t runFromMicros_ = 0;   // end of the reset time-out
  uint64_t poweredMicros_ = 0;   // when power last came
  uint64_t resetRiseMicros_ = 0;
  bool sckLowAtResetRise_ = false;
  bool powerUpClean_ = true;     // strict: no RESET or SCK high while the supply rose, or a RESET pulse since
  bool running_ = false;         // past the time-out with RESET high

  IdleController idle_;
  RunningController* controller_ = &idle_;
  BusDevice* bus_ = nullptr;
  PortBDrive drive_;
  bool sdaLine_ = true;
  bool sclLine_ = true;
  I2cMonitor i2cMonitor_;

  uint64_t oscillatorLastMicros_ = 0;
  uint64_t oscillatorRemainder_ = 0;

  std::array<uint64_t, static_cast<size_t>(Diagnostic::kCount)> diagnosticCounts_{};
  std::vector<DiagnosticRecord> diagnostics_;
  std::vector<TraceEvent> trace_;
};

}  // namespace sim
