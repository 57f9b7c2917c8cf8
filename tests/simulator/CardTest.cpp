#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "Card.h"
#include <stdexcept>
#include "TestProgrammer.h"
#include "VirtualPort.h"

namespace {

using sim::Card;
using sim::Chip;
using sim::Diagnostic;
using simtest::TestProgrammer;

class CardTest : public ::testing::Test {
 protected:
  explicit CardTest(Chip chip = Chip::kAt90s8515) : card(clock, chip), port(card, clock), prog(port, clock) {}

  // Powered, in programming mode, diagnostics of the start-up forgotten.
  void Enable() {
    prog.PowerOn();
    ASSERT_TRUE(prog.ProgrammingEnable());
    card.ClearDiagnostics();
  }
  uint64_t Count(Diagnostic kind) const { return card.DiagnosticCount(kind); }

  VirtualClock clock;
  Card card;
  sim::VirtualPort port;
  TestProgrammer prog;
};

TEST_F(CardTest, IdentifiesWithDatasheetTimingAndNoDiagnostics) {
  prog.PowerOn();
  EXPECT_TRUE(prog.ProgrammingEnable());
  EXPECT_EQ(prog.ReadSignature(0), 0x1E);
  EXPECT_EQ(prog.ReadSignature(1), 0x93);
  EXPECT_EQ(prog.ReadSignature(2), 0x01);
  EXPECT_TRUE(card.Diagnostics().empty());
  EXPECT_GT(card.Cycles(), 0u);
}

TEST(CardChipTest, Signatures) {
  for (auto [chip, middle] : {std::pair{Chip::kAt90s8515, 0x93}, std::pair{Chip::kAt90s4414, 0x92}}) {
    VirtualClock clock;
    Card card(clock, chip);
    sim::VirtualPort port(card, clock);
    TestProgrammer prog(port, clock);
    prog.PowerOn();
    ASSERT_TRUE(prog.ProgrammingEnable()) << sim::ChipName(chip);
    EXPECT_EQ(prog.ReadSignature(0), 0x1E);
    EXPECT_EQ(prog.ReadSignature(1), middle);
    EXPECT_EQ(prog.ReadSignature(2), 0x01);
  }
}

TEST_F(CardTest, WithoutClockPulsesTheCardDoesNotAnswer) {
  prog.PowerOn();
  prog.pulsesPerPhase = 0;
  EXPECT_FALSE(prog.ProgrammingEnable());
  EXPECT_FALSE(card.ProgrammingEnabled());
}

TEST_F(CardTest, ShortPhasesAreAcceptedAndRecorded) {
  prog.Write(TestProgrammer::kVcc);
  prog.ResetPulse(1);
  EXPECT_EQ(Count(Diagnostic::kResetPulseShort), 1u);
  prog.pulsesPerPhase = 1;
  EXPECT_TRUE(prog.ProgrammingEnable());
  EXPECT_EQ(prog.ReadSignature(1), 0x93);
  // Every high phase of the 64 SCK pulses, and every low phase after the first, lasted one cycle.
  EXPECT_EQ(Count(Diagnostic::kSckHighShort), 64u);
  EXPECT_EQ(Count(Diagnostic::kSckLowShort), 63u);
}

// A programmer that pulses XTAL1 once after each SCK change and samples MISO after lowering SCK but before the
// pulse that lets the card see the falling edge; with an oscillator card it samples before each SCK pulse.
TEST_F(CardTest, AnswersOneCyclePulsesAroundEachSckEdge) {
  for (bool oscillator : {false, true}) {
    SCOPED_TRACE(oscillator);
    card.SetClockMode(oscillator ? sim::ClockMode::kOwnOscillator : sim::ClockMode::kXtal1Pulses);
    const int pulses = oscillator ? 0 : 1;
    prog.PowerOn();
    ASSERT_TRUE(prog.ProgrammingEnable());
    for (uint8_t byte : {0x30, 0x00, 0x01}) {
      for (int bit = 7; bit >= 0; --bit) {
        prog.Set(TestProgrammer::kMosi, (byte >> bit) & 1);
        prog.Set(TestProgrammer::kSck, true);
        prog.Pulses(pulses);
        prog.Set(TestProgrammer::kSck, false);
        prog.Pulses(pulses);
      }
    }
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (oscillator) value = static_cast<uint8_t>(value << 1 | prog.Miso());
      prog.Set(TestProgrammer::kSck, true);
      prog.Pulses(pulses);
      prog.Set(TestProgrammer::kSck, false);
      if (!oscillator) value = static_cast<uint8_t>(value << 1 | prog.Miso());
      prog.Pulses(pulses);
    }
    EXPECT_EQ(value, 0x93);
    prog.PowerOff();
  }
}

TEST_F(CardTest, ProgrammingEnableTooSoonAfterResetIsRecorded) {
  prog.Write(0);
  prog.Write(TestProgrammer::kVcc);
  EXPECT_TRUE(prog.ProgrammingEnable());
  ASSERT_EQ(Count(Diagnostic::kEnableTooSoon), 1u);
  EXPECT_LT(card.Diagnostics().back().detail, 20000u);
}

TEST_F(CardTest, OutOfStepFrameRecoversByResetPulse) {
  prog.PowerOn();
  prog.SckPulse();
  EXPECT_FALSE(prog.ProgrammingEnable());
  EXPECT_FALSE(prog.ProgrammingEnable());
  prog.ResetPulse();
  EXPECT_TRUE(prog.ProgrammingEnable());
}

TEST_F(CardTest, OutOfStepFrameSlidesOneBitPerExtraSckPulse) {
  prog.PowerOn();
  prog.SckPulse();
  int attempts = 1;
  while (!prog.ProgrammingEnable() && attempts < 40) {
    prog.SckPulse();
    ++attempts;
  }
  // Out by one bit; each failed attempt's extra pulse moves the frame on by one more, 31 of them close it.
  EXPECT_EQ(attempts, 32);
}

TEST_F(CardTest, InstructionsBeforeProgrammingEnableAreIgnored) {
  prog.PowerOn();
  prog.WriteFlash(0, 0x00);
  clock.Advance(10000);
  EXPECT_EQ(Count(Diagnostic::kNotEnabled), 1u);
  EXPECT_EQ(card.Flash()[0], 0xFF);
  EXPECT_TRUE(prog.ProgrammingEnable());
  // A RESET pulse ends programming mode.
  prog.ResetPulse();
  prog.WriteFlash(0, 0x00);
  EXPECT_EQ(Count(Diagnostic::kNotEnabled), 2u);
}

struct PollCase {
  const char* name;
  Chip chip;
  sim::Memory memory;
  uint32_t writeMicros;                                // 0: the chip's default
  std::vector<std::pair<uint32_t, uint8_t>> readings;  // microseconds after the write's frame, value read
};

class PollingTest : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollingTest, ReadingTheByteBeingWrittenGivesThePollValues) {
  const PollCase& c = GetParam();
  VirtualClock clock;
  Card card(clock, c.chip);
  sim::VirtualPort port(card, clock);
  TestProgrammer prog(port, clock);
  if (c.writeMicros) {
    sim::Timing timing = card.GetTiming();
    timing.flashWriteMicros = timing.eepromWriteMicros = c.writeMicros;
    timing.eepromEraseMicros = c.writeMicros / 2;
    card.SetTiming(timing);
  }
  prog.PowerOn();
  ASSERT_TRUE(prog.ProgrammingEnable());
  const bool flash = c.memory == sim::Memory::kFlash;
  flash ? prog.WriteFlash(0x101, 0x42) : prog.WriteEeprom(0x41, 0x42);
  const uint64_t written = clock.Peek();
  for (auto [after, expected] : c.readings) {
    // The read is decoded after its third byte; start it so that falls at `after`.
    const uint64_t start = written + after - 300;
    if (clock.Peek() < start) clock.Advance(start - clock.Peek());
    const uint8_t value = flash ? prog.ReadFlash(0x101) : prog.ReadEeprom(0x41);
    EXPECT_EQ(value, expected) << c.name << " at " << after << " us";
    // Neighbours read normally meanwhile.
    EXPECT_EQ(flash ? prog.ReadFlash(0x100) : prog.ReadEeprom(0x40), 0xFF);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, PollingTest,
    ::testing::Values(
        PollCase{"8515 flash", Chip::kAt90s8515, sim::Memory::kFlash, 0, {{500, 0x7F}, {3700, 0x7F}, {4400, 0x42}}},
        PollCase{"8515 EEPROM",
                 Chip::kAt90s8515,
                 sim::Memory::kEeprom,
                 0,
                 {{500, 0x80}, {1700, 0x80}, {2400, 0x7F}, {3700, 0x7F}, {4400, 0x42}}},
        PollCase{"4414 flash", Chip::kAt90s4414, sim::Memory::kFlash, 0, {{8600, 0x7F}, {9400, 0x42}}},
        PollCase{"4414 EEPROM", Chip::kAt90s4414, sim::Memory::kEeprom, 0, {{4000, 0x80}, {5000, 0x7F}, {9400, 0x42}}},
        PollCase{"slow card flash", Chip::kAt90s8515, sim::Memory::kFlash, 50000, {{40000, 0x7F}, {50400, 0x42}}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(CardTest, WritesWhileBusyAreIgnored) {
  Enable();
  prog.WriteFlash(0, 0x11);
  prog.WriteFlash(1, 0x22);
  prog.ChipErase();
  EXPECT_EQ(Count(Diagnostic::kIgnoredWhileBusy), 2u);
  prog.WaitMs(5);
  EXPECT_EQ(prog.ReadFlash(0), 0x11);
  EXPECT_EQ(prog.ReadFlash(1), 0xFF);
}

TEST_F(CardTest, FlashBitsOnlyClearWhileTheEepromOverwrites) {
  Enable();
  prog.WriteFlash(7, 0xF0);
  prog.WriteEeprom(7, 0xF0);  // ignored: the flash write still runs
  prog.WaitMs(5);
  prog.WriteEeprom(7, 0xF0);
  prog.WaitMs(5);
  prog.WriteFlash(7, 0x3C);
  prog.WaitMs(5);
  prog.WriteEeprom(7, 0x3C);
  prog.WaitMs(5);
  EXPECT_EQ(prog.ReadFlash(7), 0x30);
  EXPECT_EQ(prog.ReadEeprom(7), 0x3C);
}

TEST_F(CardTest, FlashAddressesWordsWithHighAndLowBytes) {
  Enable();
  prog.Instruction(0x48, 0x0F, 0xFF, 0x12);  // high byte of the last word
  prog.WaitMs(5);
  prog.Instruction(0x40, 0x00, 0x01, 0x34);  // low byte of word 1
  prog.WaitMs(5);
  EXPECT_EQ(card.Flash()[8191], 0x12);
  EXPECT_EQ(card.Flash()[2], 0x34);
  EXPECT_EQ(prog.Instruction(0x28, 0xFF, 0xFF, 0)[3], 0x12);  // the x bits of the address are ignored
}

TEST_F(CardTest, ChipEraseErasesFlashEepromAndLockBits) {
  Enable();
  card.Flash()[100] = 0x00;
  card.Eeprom()[100] = 0x00;
  prog.WriteLockBits(0xE0);
  prog.WaitMs(10);
  ASSERT_EQ(card.LockBits(), 0);
  prog.ChipErase();
  EXPECT_TRUE(card.Busy());
  prog.WaitMs(20);
  EXPECT_EQ(card.Flash()[100], 0xFF);
  EXPECT_EQ(card.Eeprom()[100], 0xFF);
  EXPECT_EQ(card.LockBits(), Card::kUnlocked);
  prog.ResetPulse();
  ASSERT_TRUE(prog.ProgrammingEnable());
  EXPECT_EQ(prog.ReadFlash(100), 0xFF);
}

struct LockCase {
  uint8_t second;
  bool writes;
  bool reads;
};

TEST_F(CardTest, LockBitsIgnoreTheDontCareBits) {
  const LockCase cases[] = {
      {0xE6, true, true},   {0xFF, true, true},    // nothing programmed
      {0xE4, false, true},  {0xFD, false, true},   // LB1
      {0xE2, true, true},                          // LB2 alone locks nothing
      {0xE0, false, false}, {0xF9, false, false},  // both
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.second);
    card.SetLockBits(Card::kUnlocked);
    card.Flash()[4] = 0x5A;
    card.Eeprom()[4] = 0x5A;
    Enable();
    prog.WriteLockBits(c.second);
    prog.WaitMs(10);
    prog.WriteFlash(5, 0x00);
    prog.WaitMs(5);
    prog.WriteEeprom(5, 0x00);
    prog.WaitMs(5);
    EXPECT_EQ(card.Flash()[5], c.writes ? 0x00 : 0xFF);
    EXPECT_EQ(card.Eeprom()[5], c.writes ? 0x00 : 0xFF);
    EXPECT_EQ(Count(Diagnostic::kIgnoredLocked), c.writes ? 0u : 2u);
    const uint8_t hidden = Card::kLockedReadValue;
    EXPECT_EQ(prog.ReadFlash(4), c.reads ? 0x5A : hidden);
    EXPECT_EQ(prog.ReadEeprom(4), c.reads ? 0x5A : hidden);
    // Lock mode 3 hides the signature in serial mode: it reads 00, 01, 02 (AT90S4414/8515 datasheet, Signature
    // Bytes, note 1); the fourth address reads as an erased byte either way.
    const std::array<uint8_t, 4> signature = c.reads ? std::array<uint8_t, 4>{0x1E, 0x93, 0x01, 0xFF}
                                                     : std::array<uint8_t, 4>{0x00, 0x01, 0x02, 0xFF};
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(prog.ReadSignature(i), signature[i]) << int(i);
    card.Flash()[5] = card.Eeprom()[5] = 0xFF;
    prog.PowerOff();
  }
}

TEST_F(CardTest, LockBitsSurvivePowerAndResetUntilChipErase) {
  Enable();
  prog.WriteLockBits(0xE4);
  prog.WaitMs(10);
  prog.PowerOff();
  Enable();
  EXPECT_EQ(card.LockBits(), Card::kLb2);
  prog.WriteLockBits(0xE6);  // a 1 does not unprogram
  prog.WaitMs(10);
  EXPECT_EQ(card.LockBits(), Card::kLb2);
}

TEST_F(CardTest, OwnOscillatorFollowsSckWithoutXtal1) {
  card.SetClockMode(sim::ClockMode::kOwnOscillator, 4'000'000);
  prog.pulsesPerPhase = 0;
  prog.PowerOn();
  ASSERT_TRUE(prog.ProgrammingEnable());
  EXPECT_EQ(prog.ReadSignature(1), 0x93);
  prog.WriteEeprom(3, 0x99);
  prog.WaitMs(5);
  EXPECT_EQ(prog.ReadEeprom(3), 0x99);
  // The card's cycles run on the clock's time: 4 per microsecond.
  EXPECT_EQ(card.Cycles(), 4 * (clock.Peek() - 2));  // powered by the second port access
  EXPECT_EQ(Count(Diagnostic::kSckHighShort) + Count(Diagnostic::kSckLowShort), 0u);
}

TEST_F(CardTest, NoCardLeavesMisoToThePull) {
  card.Remove();
  prog.PowerOn();
  EXPECT_EQ(port.ReadPort(0x379), 0x7F);
  EXPECT_FALSE(prog.ProgrammingEnable());
  EXPECT_EQ(prog.ReadSignature(0), 0xFF);
  card.SetMisoPull(false);
  EXPECT_EQ(port.ReadPort(0x379), 0x3F);
  EXPECT_EQ(prog.ReadSignature(0), 0x00);
  EXPECT_FALSE(card.Powered());
  // Inserted into a powered slot it powers up, in reset.
  card.Insert();
  EXPECT_TRUE(card.InReset());
  prog.WaitMs(20);
  EXPECT_TRUE(prog.ProgrammingEnable());
}

TEST_F(CardTest, StuckBytesNeverTakeTheirValue) {
  card.AddStuckByte(sim::Memory::kFlash, 10);
  card.AddStuckByte(sim::Memory::kEeprom, 20);
  Enable();
  for (uint32_t address : {10u, 11u}) {
    prog.WriteFlash(address, 0x55);
    EXPECT_EQ(prog.ReadFlash(address), Card::kFlashPollValue);
    prog.WaitMs(5);
  }
  for (uint32_t address : {20u, 21u}) {
    prog.WriteEeprom(address, 0x55);
    prog.WaitMs(5);
  }
  EXPECT_EQ(prog.ReadFlash(10), 0xFF);
  EXPECT_EQ(prog.ReadFlash(11), 0x55);
  EXPECT_EQ(prog.ReadEeprom(20), 0xFF);
  EXPECT_EQ(prog.ReadEeprom(21), 0x55);
}

TEST_F(CardTest, AnotherSignature) {
  for (auto signature : {std::array<uint8_t, 3>{0x1E, 0x93, 0x02}, std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}}) {
    card.SetSignature(signature);
    Enable();
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(prog.ReadSignature(i), signature[i]);
    prog.PowerOff();
  }
}

TEST_F(CardTest, PulledOutAfterAccessesLosesPowerAndTheRunningWrite) {
  Enable();
  prog.WriteFlash(0, 0x01);
  prog.WaitMs(5);
  prog.WriteFlash(1, 0x02);  // still being written when the card goes
  port.PullCardOutAfter(port.Accesses() + 10);
  EXPECT_EQ(prog.ReadSignature(0), 0xFF);
  EXPECT_FALSE(card.Inserted());
  EXPECT_FALSE(card.Powered());
  EXPECT_EQ(Count(Diagnostic::kWriteLostAtPowerOff), 1u);
  EXPECT_EQ(card.Flash()[0], 0x01);
  EXPECT_EQ(card.Flash()[1], 0xFF);
  // Back in the slot the card needs a fresh Programming Enable.
  prog.PowerOff();
  card.Insert();
  prog.PowerOn();
  EXPECT_FALSE(card.ProgrammingEnabled());
  EXPECT_TRUE(prog.ProgrammingEnable());
  EXPECT_EQ(prog.ReadFlash(0), 0x01);
}

TEST_F(CardTest, PartialSupplyDoesNotPowerTheCard) {
  prog.Write(0x03);
  EXPECT_FALSE(card.Powered());
  EXPECT_EQ(Count(Diagnostic::kPartialSupply), 1u);
  prog.Write(0x07);
  EXPECT_TRUE(card.Powered());
}

TEST_F(CardTest, PortRegistersAndAccessTime) {
  port.WritePort(0x37A, 0x12);  // control register: ignored
  EXPECT_EQ(port.ReadPort(0x37A), 0xFF);
  port.WritePort(0x378, 0x07);
  EXPECT_EQ(port.ReadPort(0x378), 0x07);
  EXPECT_TRUE(card.Powered());
  EXPECT_EQ(port.Accesses(), 4u);
  EXPECT_EQ(clock.Peek(), 4u);
  port.SetAccessMicros(3);
  port.ReadPort(0x379);
  EXPECT_EQ(clock.Peek(), 7u);
}

TEST_F(CardTest, SaveAndLoadKeepTheNonVolatileState) {
  Enable();
  prog.WriteFlash(0x1FFF, 0x12);
  prog.WaitMs(5);
  prog.WriteEeprom(0x1FF, 0x34);
  prog.WaitMs(5);
  prog.WriteLockBits(0xE4);
  prog.WaitMs(10);
  const std::string path = ::testing::TempDir() + "/card.txt";
  card.Save(path);

  VirtualClock clock2;
  Card loaded(clock2);
  loaded.Load(path);
  EXPECT_EQ(loaded.Flash(), card.Flash());
  EXPECT_EQ(loaded.Eeprom(), card.Eeprom());
  EXPECT_EQ(loaded.LockBits(), Card::kLb2);
  sim::VirtualPort port2(loaded, clock2);
  TestProgrammer prog2(port2, clock2);
  prog2.PowerOn();
  ASSERT_TRUE(prog2.ProgrammingEnable());
  EXPECT_EQ(prog2.ReadFlash(0x1FFF), 0x12);
  EXPECT_EQ(prog2.ReadEeprom(0x1FF), 0x34);
  std::remove(path.c_str());
}

TEST_F(CardTest, LoadRejectsBadFilesAndKeepsTheCard) {
  std::stringstream saved;
  card.Save(saved);
  const std::string good = saved.str();
  card.Flash()[0] = 0x00;
  const std::string bad[] = {
      "",
      "Tamrick simulated card 2\n",
      good.substr(0, good.size() / 2),
      good.substr(0, good.rfind("end")),
      std::string(good).replace(good.find("AT90S8515"), 9, "AT90S4414"),
      std::string(good).replace(good.find("flash 8192") + 11, 2, "G0"),
  };
  for (const std::string& text : bad) {
    std::stringstream in(text);
    EXPECT_THROW(card.Load(in), std::runtime_error);
    EXPECT_EQ(card.Flash()[0], 0x00);
  }
  EXPECT_THROW(card.Load(::testing::TempDir() + "/no such card"), std::runtime_error);
}

TEST_F(CardTest, TraceRecordsLinesAndFramesWithCycles) {
  card.EnableTrace(true);
  Enable();
  std::vector<uint32_t> frames;
  uint64_t lastCycle = 0;
  bool ordered = true;
  for (const sim::TraceEvent& e : card.TraceEvents()) {
    ordered = ordered && e.cycle >= lastCycle;
    lastCycle = e.cycle;
    if (e.kind == sim::TraceKind::kInstruction) frames.push_back(e.value);
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(frames, std::vector<uint32_t>{0xAC530000});
  EXPECT_EQ(card.TraceEvents().front().kind, sim::TraceKind::kPower);
}

// The seam for the AVR core: a controller that counts its cycles and copies PB5 to PB6.
class EchoController final : public sim::RunningController {
 public:
  void PowerUp() override { ++powerUps; }
  void Reset() override {
    ++resets;
    drive = {};
  }
  void Cycle(uint8_t pins) override {
    ++cycles;
    drive.output = 1u << sim::kPbMiso;
    drive.level = ((pins >> sim::kPbMosi) & 1) << sim::kPbMiso;
  }
  void XtalFall(uint8_t) override { ++falls; }
  sim::PortBDrive Drive() const override { return drive; }
  int powerUps = 0, resets = 0;
  uint64_t cycles = 0, falls = 0;
  sim::PortBDrive drive;
};

TEST_F(CardTest, RunningControllerRunsOneCyclePerXtal1EdgeAfterTheResetTimeOut) {
  EchoController core;
  card.AttachController(&core);
  prog.PowerOn();
  EXPECT_EQ(core.powerUps, 1);
  prog.Pulses(5);  // in reset: the serial logic's cycles
  EXPECT_EQ(core.cycles, 0u);
  prog.Set(TestProgrammer::kReset, true);
  prog.Pulses(3);  // within the time-out
  EXPECT_EQ(core.cycles, 0u);
  EXPECT_TRUE(prog.Miso());  // PB6 an input: the pull
  prog.WaitMs(16);
  prog.Set(TestProgrammer::kMosi, false);
  prog.Pulses(4);
  EXPECT_EQ(core.cycles, 4u);
  EXPECT_FALSE(prog.Miso());
  prog.Set(TestProgrammer::kMosi, true);
  EXPECT_FALSE(prog.Miso());  // nothing changes between edges
  prog.Pulses(1);
  EXPECT_TRUE(prog.Miso());
  const int resets = core.resets;
  prog.Set(TestProgrammer::kReset, false);
  EXPECT_EQ(core.resets, resets + 1);
  card.AttachController(nullptr);
}

// XTAL1 is the input of the card's clock (the datasheet's external clock drive: XTAL1 driven, XTAL2 left
// open), so a pulse lost before it is no cycle: neither its rising edge (a cycle) nor its falling one (the
// input latch) happens, and the card stays a cycle behind the PC's count. The lines that change while the
// PC holds XTAL1 high still reach the card.
TEST_F(CardTest, ASlippedXtal1PulseIsMissedWholeAndOnlyOnce) {
  EchoController core;
  card.AttachController(&core);
  port.SlipXtal1After(0);
  prog.Write(TestProgrammer::kVcc);
  prog.Pulses(1);
  EXPECT_EQ(card.Cycles(), 0u) << "0: the run's first pulse";
  prog.Pulses(2);
  EXPECT_EQ(card.Cycles(), 2u);

  prog.Set(TestProgrammer::kReset, true);
  prog.WaitMs(16);
  prog.Pulses(3);
  ASSERT_EQ(core.cycles, 3u);
  ASSERT_EQ(core.falls, 3u);
  port.SlipXtal1After(port.Pulses() + 2);
  prog.Pulses(2);
  prog.Set(TestProgrammer::kXtal1, true);
  prog.Set(TestProgrammer::kMosi, true);
  EXPECT_EQ(card.Lines(), TestProgrammer::kVcc | TestProgrammer::kReset | TestProgrammer::kMosi);
  prog.Set(TestProgrammer::kXtal1, false);
  EXPECT_EQ(core.cycles, 5u);
  EXPECT_EQ(core.falls, 5u);
  prog.Pulses(4);
  EXPECT_EQ(core.cycles, 9u);
  EXPECT_EQ(core.falls, 9u);
  EXPECT_EQ(port.Pulses(), 13u);
  EXPECT_EQ(card.Cycles(), 11u);
  card.AttachController(nullptr);
}

TEST_F(CardTest, OwnOscillatorRunsTheControllerOnTheClocksTime) {
  EchoController core;
  card.AttachController(&core);
  card.SetClockMode(sim::ClockMode::kOwnOscillator, 1'000'000);
  prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
  prog.WaitMs(10);
  prog.Miso();
  EXPECT_EQ(core.cycles, 0u);  // still within the 16 ms time-out
  prog.WaitMs(10);
  prog.Miso();
  // 1 MHz: one cycle per microsecond past the time-out.
  EXPECT_NEAR(static_cast<double>(core.cycles), static_cast<double>(clock.Peek() - 1 - 16000), 1.0);
  card.AttachController(nullptr);
}

// A controller that drives PB0/PB1 as told, and a bus device that pulls SDA low as told.
class PinController final : public sim::RunningController {
 public:
  void PowerUp() override {}
  void Reset() override {}
  void Cycle(uint8_t pins) override { seen = pins; }
  sim::PortBDrive Drive() const override { return drive; }
  sim::PortBDrive drive;
  uint8_t seen = 0;
};

class FakeBusDevice final : public sim::BusDevice {
 public:
  void PowerUp() override { ++powerUps; }
  void Update(bool scl, bool sda) override {
    lastScl = scl;
    lastSda = sda;
  }
  bool HoldsSdaLow() const override { return holdLow; }
  std::span<uint8_t> Memory() override { return memory; }
  bool holdLow = false, lastScl = true, lastSda = true;
  int powerUps = 0;
  std::vector<uint8_t> memory = std::vector<uint8_t>(64, 0xFF);
};

TEST_F(CardTest, BusLinesAreWiredAndAndContentionIsRecorded) {
  PinController core;
  FakeBusDevice eeprom;
  card.AttachController(&core);
  card.AttachBusDevice(&eeprom);
  prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
  EXPECT_EQ(eeprom.powerUps, 1);
  prog.WaitMs(20);
  prog.Pulses(1);
  EXPECT_EQ(core.seen & 0x03, 0x03);             // both lines pulled up
  core.drive = {.output = 0x03, .level = 0x01};  // SDA high, SCL low
  prog.Pulses(1);
  EXPECT_FALSE(eeprom.lastScl);
  EXPECT_TRUE(eeprom.lastSda);
  eeprom.holdLow = true;
  core.drive = {.output = 0x03, .level = 0x03};
  prog.Pulses(2);
  EXPECT_FALSE(card.SdaLine());
  EXPECT_EQ(core.seen & 0x03, 0x02);
  EXPECT_EQ(Count(Diagnostic::kBusContention), 1u);
  core.drive = {.output = 0x02, .level = 0x02};  // SDA released: no contention
  prog.Pulses(1);
  EXPECT_EQ(Count(Diagnostic::kBusContention), 1u);

  // The device's memory travels with the card's file.
  eeprom.memory[63] = 0x24;
  std::stringstream file;
  card.Save(file);
  eeprom.memory[63] = 0xFF;
  card.Load(file);
  EXPECT_EQ(eeprom.memory[63], 0x24);
  card.AttachController(nullptr);
  card.AttachBusDevice(nullptr);
}

}  // namespace
