// The AVR core and the 24C64 on the simulated card, driven only through the programmer's port.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../simulator/TestProgrammer.h"
#include "AvrPrograms.h"
#include "Card.h"
#include "VirtualPort.h"
#include "avr/AvrController.h"
#include "i2c/Eeprom24C64.h"

namespace {

using sim::Diagnostic;
using sim::TraceEvent;
using sim::TraceKind;
using simtest::TestProgrammer;

constexpr uint16_t kResult = 0x0180;  // where the test programs leave their results
constexpr uint8_t kDone = 0xA5;
constexpr int kMaxPolls = 200;  // i2c_bus.h

class CardCoreTest : public ::testing::Test {
 protected:
  CardCoreTest() {
    card.AttachController(&cpu);
    card.AttachBusDevice(&eeprom);
    card.EnableTrace(true);
  }
  ~CardCoreTest() override {
    card.AttachController(nullptr);
    card.AttachBusDevice(nullptr);
  }

  void Load(const std::string& program) {
    const auto image = LoadAvrProgram(program, card.Flash().size());
    std::copy(image.begin(), image.end(), card.Flash().begin());
  }
  // Supply on with RESET high and the reset time-out waited out: the next pulse ends cycle 1.
  void Start() {
    prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
    prog.WaitMs(16);
    start = card.Cycles();
  }
  uint8_t Result(int offset) const { return cpu.Core().Peek(static_cast<uint16_t>(kResult + offset)); }
  uint16_t ResultWord(int offset) const { return static_cast<uint16_t>(Result(offset) | Result(offset + 1) << 8); }
  bool RunUntilDone() {
    for (int i = 0; i < 2000 && Result(0) != kDone; ++i) prog.Pulses(500);
    return Result(0) == kDone;
  }
  std::vector<TraceEvent> Events(std::initializer_list<TraceKind> kinds) const {
    std::vector<TraceEvent> events;
    for (const TraceEvent& e : card.TraceEvents()) {
      if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) events.push_back(e);
    }
    return events;
  }
  std::vector<TraceEvent> I2cEvents() const {
    return Events({TraceKind::kI2cStart, TraceKind::kI2cByte, TraceKind::kI2cStop});
  }
  uint64_t Count(Diagnostic kind) const { return card.DiagnosticCount(kind); }

  VirtualClock clock;
  sim::Card card{clock};
  sim::VirtualPort port{card, clock};
  TestProgrammer prog{port, clock};
  sim::Eeprom24C64 eeprom{clock};
  sim::AvrController cpu{card};
  uint64_t start = 0;
};

TEST_F(CardCoreTest, PinbShowsThePinsThroughTheInputSynchroniser) {
  Load("sync");
  Start();
  prog.Pulses(8);                         // cycles 1-8
  prog.Set(TestProgrammer::kMosi, true);  // before rising edge 9
  prog.Pulses(6);                         // cycles 9-14
  prog.Pulses(1);
  EXPECT_FALSE(prog.Miso()) << "SBI PORTB,6 has run one of its two cycles";
  prog.Pulses(1);
  EXPECT_TRUE(prog.Miso()) << "the edge ending SBI puts it on the pin";

  // PB0/PB1 pulled up, PB2 driven high at the end of cycle 4, MOSI set before edge 9, PB6 driven low.
  const std::vector<TraceEvent> reads = Events({TraceKind::kPinbRead});
  ASSERT_EQ(reads.size(), 10u);
  for (const TraceEvent& read : reads) {
    const uint64_t cycle = read.cycle - start;
    const uint32_t expected = 0x03 | (cycle >= 6 ? 0x04 : 0) | (cycle >= 11 ? 0x20 : 0);
    EXPECT_EQ(read.value, expected) << "cycle " << cycle;
  }
  EXPECT_EQ(reads.front().cycle - start, 5u);

  const std::vector<TraceEvent> miso = Events({TraceKind::kMiso});
  ASSERT_GE(miso.size(), 2u);
  EXPECT_EQ(miso[miso.size() - 2].cycle - start, 2u);  // OUT DDRB: PB6 an output, low
  EXPECT_EQ(miso[miso.size() - 2].value, 0u);
  EXPECT_EQ(miso.back().cycle - start, 16u);
  EXPECT_EQ(miso.back().value, 1u);

  prog.Pulses(1);
  EXPECT_EQ(Count(Diagnostic::kOpcodeMissing), 1u) << "erased flash after the program";
  EXPECT_TRUE(cpu.Core().Stopped());
}

TEST_F(CardCoreTest, NothingRunsInResetOrTheTimeOutAndResetOrPowerLossClearsAStop) {
  Load("sync");
  prog.Write(TestProgrammer::kVcc);  // held in reset
  prog.Pulses(10);
  prog.Set(TestProgrammer::kReset, true);
  prog.Pulses(7000);  // 14 ms of the 16 ms time-out
  EXPECT_EQ(cpu.Core().Cycles(), 0u);
  EXPECT_TRUE(prog.Miso()) << "PB6 an input without pull-up: the programmer's pull";
  EXPECT_TRUE(card.SdaLine());
  EXPECT_TRUE(card.SclLine());
  EXPECT_EQ(card.PortBPins() & 0x1C, 0) << "PB2-PB4 open inputs";

  prog.WaitMs(2);
  prog.Pulses(20);
  EXPECT_TRUE(cpu.Core().Stopped());
  EXPECT_EQ(Count(Diagnostic::kOpcodeMissing), 1u);

  prog.Set(TestProgrammer::kReset, false);
  EXPECT_FALSE(cpu.Core().Stopped());
  prog.Set(TestProgrammer::kReset, true);
  prog.WaitMs(16);
  prog.Pulses(2);
  EXPECT_FALSE(prog.Miso()) << "running again from the reset vector";
  prog.Pulses(20);
  EXPECT_EQ(Count(Diagnostic::kOpcodeMissing), 2u);

  prog.PowerOff();
  prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
  EXPECT_FALSE(cpu.Core().Stopped());
  prog.WaitMs(16);
  prog.Pulses(2);
  EXPECT_FALSE(prog.Miso());
}

// The 24C64's contents that i2c_master.c reads.
void SeedI2cMaster(sim::Eeprom24C64& eeprom) {
  eeprom.Memory()[0x0124] = 0x77;
  eeprom.Memory()[0x1FFE] = 0x11;
  eeprom.Memory()[0x1FFF] = 0x22;
  eeprom.Memory()[0x0000] = 0x33;
  eeprom.Memory()[0x0001] = 0x44;
}

// The program's results (i2c_master.c) and the 24C64's contents after a healthy run.
void ExpectI2cResults(const sim::AvrCore& core, sim::Eeprom24C64& eeprom) {
  const auto result = [&](int offset) { return core.Peek(static_cast<uint16_t>(kResult + offset)); };
  EXPECT_EQ(result(1), 0x0F) << "byte write: every byte acknowledged";
  const int bytePolls = result(2) | result(3) << 8, pagePolls = result(4) | result(5) << 8;
  EXPECT_GT(bytePolls, 1) << "no acknowledge during the write cycle";
  EXPECT_LT(bytePolls, kMaxPolls);
  EXPECT_GT(pagePolls, 1);
  EXPECT_LT(pagePolls, kMaxPolls);
  EXPECT_EQ(result(6), 0x5A) << "random read";
  EXPECT_EQ(result(7), 0x77) << "current-address read";
  for (int i = 0; i < 32; ++i) {
    const uint8_t expected = static_cast<uint8_t>(0xC0 + (i < 16 ? i + 16 : i - 16));  // from 0x0210, wrapped
    EXPECT_EQ(eeprom.Memory()[0x0200 + i], expected) << i;
    EXPECT_EQ(result(16 + i), expected) << "sequential read " << i;
  }
  EXPECT_EQ(eeprom.Memory()[0x0123], 0x5A);
  const uint8_t acrossTheEnd[4] = {0x11, 0x22, 0x33, 0x44};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(result(8 + i), acrossTheEnd[i]) << "sequential read across the end " << i;
}

TEST_F(CardCoreTest, ProgramOnThePinsWritesAndReadsThe24C64) {
  Load("i2c_open_drain");
  SeedI2cMaster(eeprom);
  Start();
  ASSERT_TRUE(RunUntilDone());
  ExpectI2cResults(cpu.Core(), eeprom);
  EXPECT_EQ(Count(Diagnostic::kBusContention), 0u) << "open drain never fights the EEPROM";
  EXPECT_TRUE(cpu.Core().Diagnostics().empty());

  // The trace: the byte write, then acknowledge polling (unanswered while the write cycle runs).
  const std::vector<TraceEvent> bus = I2cEvents();
  ASSERT_GE(bus.size(), 8u);
  const std::vector<std::pair<TraceKind, uint32_t>> byteWrite = {
      {TraceKind::kI2cStart, 0},    {TraceKind::kI2cByte, 0x1A0}, {TraceKind::kI2cByte, 0x101},
      {TraceKind::kI2cByte, 0x123}, {TraceKind::kI2cByte, 0x15A}, {TraceKind::kI2cStop, 0},
      {TraceKind::kI2cStart, 0},    {TraceKind::kI2cByte, 0x0A0},
  };
  for (size_t i = 0; i < byteWrite.size(); ++i) {
    EXPECT_EQ(bus[i].kind, byteWrite[i].first) << i;
    EXPECT_EQ(bus[i].value, byteWrite[i].second) << i;
  }
  const uint64_t stopMicros = bus[5].micros;
  const auto acked = std::find_if(bus.begin() + 6, bus.end(), [](const TraceEvent& e) { return e.value == 0x1A0; });
  ASSERT_NE(acked, bus.end());
  EXPECT_GE(acked->micros, stopMicros + sim::Eeprom24C64::kDefaultWriteCycleMicros);
  const auto lastNack = std::prev(acked, 2);  // the try before: start, 0xA0 unacknowledged
  EXPECT_EQ(lastNack->value, 0x0A0u);
  EXPECT_LT(lastNack->micros, stopMicros + sim::Eeprom24C64::kDefaultWriteCycleMicros);
  for (size_t i = 1; i < bus.size(); ++i) EXPECT_GT(bus[i].cycle, bus[i - 1].cycle);
}

TEST_F(CardCoreTest, DrivingSdaHighAgainstTheAcknowledgeIsBusContention) {
  Load("i2c_push_pull");
  SeedI2cMaster(eeprom);
  Start();
  ASSERT_TRUE(RunUntilDone());
  ExpectI2cResults(cpu.Core(), eeprom);

  // SCL falls after a last bit of 1 while SDA is still driven high: the 24C64 acknowledges at once.
  ASSERT_GT(Count(Diagnostic::kBusContention), 0u);
  const auto first = std::find_if(card.Diagnostics().begin(), card.Diagnostics().end(),
                                  [](const sim::DiagnosticRecord& d) { return d.kind == Diagnostic::kBusContention; });
  const std::vector<TraceEvent> bus = I2cEvents();
  ASSERT_GE(bus.size(), 3u);
  EXPECT_EQ(bus[1].value, 0x1A0u);  // 0xA0 ends in 0: no fight
  EXPECT_EQ(bus[2].value, 0x101u);  // 0x01 ends in 1
  EXPECT_GT(first->cycle, bus[1].cycle);
  EXPECT_LT(first->cycle, bus[2].cycle);
}

TEST_F(CardCoreTest, NoEepromOnTheCardAnswersNothing) {
  eeprom.GetFaults().absent = true;
  Load("i2c_open_drain");
  Start();
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(Result(1), 0x00) << "no acknowledge";
  EXPECT_EQ(ResultWord(2), kMaxPolls);
  EXPECT_EQ(Result(6), 0xFF) << "SDA stays high";
  EXPECT_EQ(eeprom.Memory()[0x0123], 0xFF);
  const std::vector<TraceEvent> bus = I2cEvents();
  ASSERT_GE(bus.size(), 2u);
  EXPECT_EQ(bus[1].value, 0x0A0u) << "the program's bytes are still on the trace";
}

TEST_F(CardCoreTest, AWriteCycleThatNeverEndsLeavesPollingUnanswered) {
  eeprom.GetFaults().writeCycleNeverEnds = true;
  Load("i2c_open_drain");
  Start();
  ASSERT_TRUE(RunUntilDone());
  EXPECT_EQ(Result(1), 0x0F);
  EXPECT_EQ(ResultWord(2), kMaxPolls);
  EXPECT_EQ(eeprom.Memory()[0x0123], 0xFF);
}

TEST_F(CardCoreTest, ProgramWrittenBySerialProgrammingRunsWhenResetIsReleased) {
  const auto image = LoadAvrProgram("card_demo", card.Flash().size());
  prog.PowerOn();
  ASSERT_TRUE(prog.ProgrammingEnable());
  prog.ChipErase();
  prog.WaitMs(25);
  size_t end = image.size();
  while (end > 0 && image[end - 1] == 0xFF) --end;
  for (size_t a = 0; a < end; ++a) {
    if (image[a] == 0xFF) continue;
    prog.WriteFlash(static_cast<uint32_t>(a), image[a]);
    prog.WaitMs(5);
  }
  for (size_t a = 0; a < end; ++a) ASSERT_EQ(prog.ReadFlash(static_cast<uint32_t>(a)), image[a]) << a;

  prog.Set(TestProgrammer::kReset, true);  // release RESET: the program starts after the time-out
  const uint64_t released = card.Cycles();
  prog.WaitMs(16);
  int changes = 0;
  bool level = prog.Miso();
  for (int pulse = 0; pulse < 200000 && changes < 20; ++pulse) {
    prog.Pulses(1);
    const bool now = prog.Miso();
    if (now != level) ++changes;
    level = now;
  }
  ASSERT_EQ(changes, 20) << "PB6 never toggled";
  EXPECT_EQ(eeprom.Memory()[0x0ABC], 0x3C);

  std::vector<TraceEvent> miso;
  for (const TraceEvent& e : Events({TraceKind::kMiso})) {
    if (e.cycle > released) miso.push_back(e);
  }
  ASSERT_GE(miso.size(), 12u);
  for (size_t i = miso.size() - 10; i < miso.size(); ++i) {
    const uint64_t held = miso[i].cycle - miso[i - 1].cycle;
    EXPECT_EQ(held, miso[i].value == 0 ? 2u : 4u) << "high for CBI's 2 cycles, low for RJMP's and SBI's";
  }
  const std::vector<TraceEvent> bus = I2cEvents();
  const auto has = [&](uint32_t value) {
    return std::any_of(bus.begin(), bus.end(), [&](const TraceEvent& e) { return e.value == value; });
  };
  EXPECT_TRUE(has(0x13C)) << "0x3C written, acknowledged";
  EXPECT_TRUE(has(0x03C)) << "0x3C read back, not acknowledged (the last byte)";
}

TEST_F(CardCoreTest, WithItsOwnOscillatorTheControllerRunsOnTheClocksTime) {
  card.SetClockMode(sim::ClockMode::kOwnOscillator, 1'000'000);
  Load("i2c_open_drain");
  SeedI2cMaster(eeprom);
  prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
  for (int ms = 0; ms < 1000 && Result(0) != kDone; ++ms) {
    prog.WaitMs(1);
    prog.Miso();  // each access catches the controller up with the clock
  }
  ASSERT_EQ(Result(0), kDone);
  ExpectI2cResults(cpu.Core(), eeprom);
}

// The card's own oscillator at 1 MHz, one cycle per microsecond, running a program whose progress shows: PB6
// driven low (MISO) from the end of cycle 3, then r16 counting up every 3 cycles from 0.
class OwnOscillatorTest : public CardCoreTest {
 protected:
  static constexpr uint64_t kTimeout = 16000;  // tTOUT, typical at 5 V (AT90S8515 datasheet, Table 3)

  OwnOscillatorTest() {
    card.SetClockMode(sim::ClockMode::kOwnOscillator, 1'000'000);
    const auto image = FlashOf({
        0x2700,  // 0: clr r16
        0x9ABE,  // 1: sbi DDRB,6
        0x9503,  // 2: inc r16
        0xCFFE,  // 3: rjmp 2
    });
    std::copy(image.begin(), image.end(), card.Flash().begin());
  }
  // r16 once the program has run `cycles` cycles from address 0.
  static uint8_t Counted(uint64_t cycles) { return static_cast<uint8_t>(cycles < 3 ? 0 : (cycles - 1) / 3); }
  // The port access that reads MISO ends at `micros`.
  bool MisoAt(uint64_t micros) {
    clock.Advance(micros - clock.Peek() - 1);
    return prog.Miso();
  }
  void SetAt(uint64_t micros, uint8_t mask, bool on) {
    clock.Advance(micros - clock.Peek() - 1);
    prog.Set(mask, on);
  }
  // Nothing has run up to `runFrom`, the end of the time-out; from there the program runs from address 0.
  void ExpectRunsFrom(uint64_t runFrom) {
    EXPECT_TRUE(MisoAt(runFrom - kTimeout / 2));
    EXPECT_EQ(cpu.Core().Cycles(), 0u) << "within the time-out";
    EXPECT_TRUE(MisoAt(runFrom)) << "PB6 an input: the programmer's pull";
    EXPECT_EQ(cpu.Core().Cycles(), 0u) << "at the end of the time-out";
    EXPECT_TRUE(MisoAt(runFrom + 2)) << "SBI has run one of its two cycles";
    EXPECT_FALSE(MisoAt(runFrom + 3));
    EXPECT_EQ(cpu.Core().Cycles(), 3u);
    EXPECT_EQ(cpu.Core().Reg(16), 0);
    MisoAt(runFrom + 1000);
    EXPECT_EQ(cpu.Core().Cycles(), 1000u);
    EXPECT_EQ(cpu.Core().Reg(16), Counted(1000));
  }
};

// AT90S8515 datasheet, Reset and Interrupt Handling (Reset Sources, External Reset): a low RESET level resets
// the MCU even with no clock running, and on its positive edge the delay timer starts the MCU after tTOUT, from
// address $000; holding RESET low after VCC comes extends the power-on reset the same way (Power-on Reset).
TEST_F(OwnOscillatorTest, TheProgramStartsATimeOutAfterSupplyAndResetAreBothUp) {
  struct Case {
    const char* name;
    uint64_t resetLowMicros;  // after the supply came; 0: in the same port access
  };
  for (const Case& c : {Case{"together", 0}, Case{"RESET 1 ms after", 1000}, Case{"RESET held 20 ms", 20000}}) {
    SCOPED_TRACE(c.name);
    prog.Write(0);
    clock.Advance(5000);
    if (c.resetLowMicros == 0) {
      prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
    } else {
      prog.Write(TestProgrammer::kVcc);
      SetAt(clock.Peek() + c.resetLowMicros, TestProgrammer::kReset, true);
      EXPECT_EQ(cpu.Core().Cycles(), 0u) << "held in reset until then";
    }
    ExpectRunsFrom(clock.Peek() + kTimeout);
    EXPECT_EQ(Count(Diagnostic::kOpcodeMissing), 0u);
    prog.PowerOff();
  }
}

TEST_F(OwnOscillatorTest, AResetPulseRestartsTheProgramAfterANewTimeOut) {
  prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
  const uint64_t runFrom = clock.Peek() + kTimeout;
  MisoAt(runFrom + 1000);
  // The time up to the falling edge runs with RESET still high.
  SetAt(runFrom + 3001, TestProgrammer::kReset, false);
  EXPECT_EQ(cpu.Core().Reg(16), Counted(3001)) << "registers keep their contents through reset";
  EXPECT_EQ(cpu.Core().Cycles(), 0u);
  SetAt(clock.Peek() + 10, TestProgrammer::kReset, true);
  ExpectRunsFrom(clock.Peek() + kTimeout);
}

TEST_F(OwnOscillatorTest, NothingRunsWithoutSupplyAndPowerComesBackThroughTheTimeOut) {
  for (bool pulledOut : {false, true}) {
    SCOPED_TRACE(pulledOut ? "card pulled out" : "supply and RESET off in one access");
    prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
    const uint64_t runFrom = clock.Peek() + kTimeout;
    MisoAt(runFrom + 100);
    // The time up to the loss of supply runs powered and with RESET high.
    clock.Advance(1900);
    if (pulledOut) {
      port.PullCardOutAfter(port.Accesses());  // before this access's time
      prog.Miso();
    } else {
      prog.Write(0);
    }
    EXPECT_EQ(cpu.Core().Reg(16), Counted(pulledOut ? 2000 : 2001));
    const uint64_t cycles = card.Cycles();
    clock.Advance(20000);
    if (pulledOut) {
      card.Insert();  // into a slot whose lines are still up
    } else {
      prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
    }
    EXPECT_EQ(card.Cycles(), cycles) << "no oscillator without supply";
    ExpectRunsFrom(clock.Peek() + kTimeout);
    prog.PowerOff();
  }
}

TEST(CardCore4414, TheControllerTakesTheCardsChip) {
  VirtualClock clock;
  sim::Card card(clock, sim::Chip::kAt90s4414);
  sim::VirtualPort port(card, clock);
  TestProgrammer prog(port, clock);
  sim::AvrController cpu(card);
  card.AttachController(&cpu);
  const auto image = LoadAvrProgram("sync", card.Flash().size());
  std::copy(image.begin(), image.end(), card.Flash().begin());
  prog.Write(TestProgrammer::kVcc | TestProgrammer::kReset);
  prog.WaitMs(16);
  prog.Pulses(16);
  EXPECT_TRUE(prog.Miso());
  EXPECT_EQ(cpu.Core().Sram().size(), 256u);
  card.AttachController(nullptr);
}

TEST_F(CardCoreTest, The24C64TravelsWithTheCardFile) {
  eeprom.Memory()[0x1234] = 0x5E;
  std::stringstream file;
  card.Save(file);
  eeprom.Memory()[0x1234] = 0xFF;
  card.Load(file);
  EXPECT_EQ(eeprom.Memory()[0x1234], 0x5E);
}

}  // namespace
