// The strict card against the AT90S4414/8515 datasheet's serial programming characteristics and serial
// downloading algorithm, each scenario beside the lenient card that lets it pass.
#include <gtest/gtest.h>

#include <functional>

#include "Card.h"
#include "TestProgrammer.h"
#include "VirtualPort.h"

namespace {

using sim::Card;
using sim::Chip;
using sim::Diagnostic;
using simtest::TestProgrammer;

constexpr Chip kChips[] = {Chip::kAt90s8515, Chip::kAt90s4414};

struct Bench {
  Bench(Chip chip, bool strict) : card(clock, chip), port(card, clock), prog(port, clock) {
    card.SetStrict(strict);
    prog.pulsesPerPhase = 3;
  }
  VirtualClock clock;
  Card card;
  sim::VirtualPort port;
  TestProgrammer prog;
};

struct Scenario {
  const char* name;
  // Runs on a fresh unpowered card; true when the last Programming Enable echoed.
  std::function<bool(Bench&)> run;
  bool lenient, strict;
  Diagnostic recorded;  // on both cards
};

TEST(StrictCardTest, RefusesWhatTheDatasheetForbidsWhereTheLenientCardCarriesOn) {
  const Scenario scenarios[] = {
      // "SCK high/low: > 2 XTAL1 clock cycles" (serial programming characteristics)
      {"SCK phases of 2 cycles",
       [](Bench& b) {
         b.prog.PowerOn();
         b.prog.pulsesPerPhase = 2;
         return b.prog.ProgrammingEnable();
       },
       true, false, Diagnostic::kCount},
      // A lone SCK pulse of 2 cycles: the lenient card takes it as a bit and the frame is out by one; the strict
      // card never sees it.
      {"lone SCK pulse of 2 cycles",
       [](Bench& b) {
         b.prog.PowerOn();
         b.prog.pulsesPerPhase = 2;
         b.prog.SckPulse();
         b.prog.pulsesPerPhase = 3;
         return b.prog.ProgrammingEnable();
       },
       false, true, Diagnostic::kCount},
      // A missed edge inside the frame slips it, as on a real chip.
      {"one byte's SCK phases of 2 cycles",
       [](Bench& b) {
         b.prog.PowerOn();
         b.prog.pulsesPerPhase = 2;
         b.prog.Transfer(0xAC);
         b.prog.pulsesPerPhase = 3;
         b.prog.Transfer(0x53);
         const bool echo = b.prog.Transfer(0x00) == 0x53;
         b.prog.Transfer(0x00);
         return echo;
       },
       true, false, Diagnostic::kCount},
      // "RESET must be given a positive pulse of at least two XTAL1 cycles duration" (serial downloading): a
      // shorter one does not bring the slipped frame back in step.
      {"RESET pulse of 1 cycle after a slip",
       [](Bench& b) {
         b.prog.PowerOn();
         b.prog.SckPulse();
         b.prog.ResetPulse(1);
         return b.prog.ProgrammingEnable();
       },
       true, false, Diagnostic::kResetPulseShort},
      {"RESET pulse of 2 cycles after a slip",
       [](Bench& b) {
         b.prog.PowerOn();
         b.prog.SckPulse();
         b.prog.ResetPulse(2);
         return b.prog.ProgrammingEnable();
       },
       true, true, Diagnostic::kCount},
      // "Wait for at least 20 ms and enable serial programming by sending the Programming Enable" (serial
      // downloading): from power-up with RESET low, and from the end of a RESET pulse.
      {"Programming Enable 1 ms after power-up",
       [](Bench& b) {
         b.prog.Write(0);
         b.prog.Write(TestProgrammer::kVcc);
         b.prog.WaitMs(1);
         return b.prog.ProgrammingEnable();
       },
       true, false, Diagnostic::kEnableTooSoon},
      {"Programming Enable 19 ms after a RESET pulse",
       [](Bench& b) {
         b.prog.Write(TestProgrammer::kVcc);
         b.prog.WaitMs(30);
         b.prog.Set(TestProgrammer::kReset, true);
         b.prog.Pulses(2);
         b.prog.Set(TestProgrammer::kReset, false);
         b.prog.WaitMs(19);
         return b.prog.ProgrammingEnable();
       },
       true, false, Diagnostic::kEnableTooSoon},
      // After Chip Erase the serial downloading algorithm gives a RESET pulse and a new Programming Enable.
      {"Programming Enable after Chip Erase without a RESET pulse",
       [](Bench& b) {
         b.prog.PowerOn();
         b.prog.ProgrammingEnable();
         b.prog.ChipErase();
         b.prog.WaitMs(30);
         return b.prog.ProgrammingEnable();
       },
       true, false, Diagnostic::kCount},
      {"Programming Enable after Chip Erase and a RESET pulse",
       [](Bench& b) {
         b.prog.PowerOn();
         b.prog.ProgrammingEnable();
         b.prog.ChipErase();
         b.prog.WaitMs(30);
         b.prog.ResetPulse();
         return b.prog.ProgrammingEnable();
       },
       true, true, Diagnostic::kCount},
  };
  for (Chip chip : kChips) {
    for (const Scenario& s : scenarios) {
      for (bool strict : {false, true}) {
        SCOPED_TRACE(std::string(sim::ChipName(chip)) + ", " + s.name + (strict ? ", strict" : ", lenient"));
        Bench b(chip, strict);
        EXPECT_EQ(s.run(b), strict ? s.strict : s.lenient);
        EXPECT_EQ(b.card.ProgrammingEnabled(), strict ? s.strict : s.lenient);
        if (s.recorded != Diagnostic::kCount) {
          EXPECT_GE(b.card.DiagnosticCount(s.recorded), 1u);
        }
      }
    }
  }
}

// AT90S4414/8515 datasheet, Serial Programming Algorithm, step 1: "Apply power between VCC and GND while RESET
// and SCK are set to 0. ... In some systems, the programmer cannot guarantee that SCK is held low during
// power-up. In this case, RESET must be given a positive pulse of at least two XTAL1 cycles duration after SCK
// has been set to 0." Step 2: wait at least 20 ms, then Programming Enable. The strict card's supply takes
// 10 ms to rise; a line raised before that is raised during the power-up, and until the remedy's RESET pulse
// Programming Enable gets no echo and is ignored. The lenient card takes every one of these.
TEST(StrictCardTest, PowerUpWithResetOrSckHighWantsTheDatasheetsResetPulse) {
  using P = TestProgrammer;
  struct Case {
    const char* name;
    std::function<void(P&)> powerUp;
    bool strict;     // the strict card enters programming mode
    bool linesHigh;  // and records RESET or SCK high during the power-up
  };
  const auto supply = [](P& p, uint8_t lines) {
    p.Write(0);
    p.Write(P::kVcc | lines);
  };
  // SCK back low, clocked so that both cards see the edge and the frames after it are in step.
  const auto sckLow = [](P& p) {
    p.Write(p.Lines() & ~P::kSck);
    p.Pulses(3);
  };
  const Case cases[] = {
      {"RESET and SCK low, the supply risen, a pulse of 2", [&](P& p) { p.PowerOn(); }, true, false},
      {"RESET and SCK low, no pulse", [&](P& p) { supply(p, 0), p.WaitMs(20); }, true, false},
      // The programmer's old power-on: RESET rose 1 µs after the supply, with one or three XTAL1 pulses.
      {"RESET raised as the supply rises, 1 pulse", [&](P& p) { supply(p, 0), p.ResetPulse(1); }, false, true},
      {"RESET raised as the supply rises, 3 pulses", [&](P& p) { supply(p, 0), p.ResetPulse(3); }, false, true},
      {"RESET high with the supply", [&](P& p) { supply(p, P::kReset), p.Pulses(3), p.Write(P::kVcc), p.WaitMs(20); },
       false, true},
      {"SCK high with the supply", [&](P& p) { supply(p, P::kSck), sckLow(p), p.WaitMs(20); }, false, true},
      {"SCK high with the supply, then the remedy", [&](P& p) { supply(p, P::kSck), sckLow(p), p.WaitMs(20), p.ResetPulse(2); },
       true, true},
      {"the remedy 1 cycle long", [&](P& p) { supply(p, P::kSck), sckLow(p), p.WaitMs(20), p.ResetPulse(1); }, false,
       true},
      {"the remedy with SCK still high",
       [&](P& p) { supply(p, P::kSck), p.WaitMs(20), p.ResetPulse(2), sckLow(p), p.WaitMs(20); }, false, true},
      {"the remedy before the supply has risen",
       [&](P& p) { supply(p, P::kSck), sckLow(p), p.WaitMs(5), p.ResetPulse(2); }, false, true},
      {"the old power-on, then a pulse of 2 once the supply is up",
       [&](P& p) { supply(p, 0), p.ResetPulse(1), p.WaitMs(20), p.ResetPulse(2); }, true, true},
  };
  for (Chip chip : kChips) {
    for (const Case& c : cases) {
      for (bool strict : {false, true}) {
        SCOPED_TRACE(std::string(sim::ChipName(chip)) + ", " + c.name + (strict ? ", strict" : ", lenient"));
        Bench b(chip, strict);
        c.powerUp(b.prog);
        const bool enters = !strict || c.strict;
        EXPECT_EQ(b.prog.ProgrammingEnable(), enters);
        EXPECT_EQ(b.card.ProgrammingEnabled(), enters);
        EXPECT_EQ(b.card.DiagnosticCount(Diagnostic::kEnableBeforePowerUpReset), enters ? 0u : 1u);
        EXPECT_EQ(b.card.DiagnosticCount(Diagnostic::kPowerUpLinesHigh), strict && c.linesHigh ? 1u : 0u);
      }
    }
  }
}

TEST(StrictCardTest, MissedEdgesAndIgnoredInstructionsAreRecorded) {
  Bench b(Chip::kAt90s8515, true);
  b.prog.PowerOn();
  b.prog.pulsesPerPhase = 2;
  b.prog.SckPulse();
  // Both phases went back after 2 cycles; the low one never differed from the level the card holds.
  EXPECT_EQ(b.card.DiagnosticCount(Diagnostic::kSckEdgeMissed), 1u);
  EXPECT_EQ(b.card.Diagnostics().back().detail, 2u);
  b.prog.pulsesPerPhase = 3;
  ASSERT_TRUE(b.prog.ProgrammingEnable());
  b.prog.ChipErase();
  b.prog.WaitMs(30);
  EXPECT_EQ(b.prog.ReadSignature(0), 0x00);  // no echo, no answer
  b.prog.WriteFlash(0, 0x12);
  EXPECT_EQ(b.card.DiagnosticCount(Diagnostic::kAwaitingReset), 2u);
  EXPECT_EQ(b.card.Flash()[0], 0xFF);
}

TEST(StrictCardTest, ShortResetPulseKeepsProgrammingMode) {
  // The lenient card takes any RESET pulse as leaving programming mode; one the strict card cannot see does not.
  for (bool strict : {false, true}) {
    Bench b(Chip::kAt90s8515, strict);
    b.prog.PowerOn();
    ASSERT_TRUE(b.prog.ProgrammingEnable());
    b.prog.ResetPulse(1);
    EXPECT_EQ(b.card.ProgrammingEnabled(), strict);
    EXPECT_EQ(b.prog.ReadSignature(1), strict ? 0x93 : 0x00) << strict;
  }
}

// The datasheet's slowest tWD_FLASH and tWD_EEPROM: 9 ms for the AT90S8515, 20 ms for the AT90S4414. Reading the
// EEPROM byte being written gives P1 = 0x80 until its auto-erase is finished, then P2 = 0x7F (data polling).
TEST(StrictCardTest, WritesTakeTheSlowestTimesWithTheEepromsAutoEraseFirst) {
  struct Case {
    Chip chip;
    uint32_t fastest, slowest;
  };
  for (const Case& c : {Case{Chip::kAt90s8515, 4000, 9000}, Case{Chip::kAt90s4414, 9000, 20000}}) {
    SCOPED_TRACE(sim::ChipName(c.chip));
    Bench b(c.chip, true);
    EXPECT_EQ(b.card.GetTiming().flashWriteMicros, c.slowest);
    EXPECT_EQ(b.card.GetTiming().eepromWriteMicros, c.slowest);
    b.prog.PowerOn();
    ASSERT_TRUE(b.prog.ProgrammingEnable());
    const auto readAt = [&b](uint64_t micros, const std::function<uint8_t()>& read) {
      // The read's answer is decided after its third byte, some 400 us into it.
      if (b.clock.Peek() < micros - 400) b.clock.Advance(micros - 400 - b.clock.Peek());
      return read();
    };
    b.prog.WriteFlash(0x21, 0x42);
    uint64_t t0 = b.clock.Peek();
    const auto flash = [&b] { return b.prog.ReadFlash(0x21); };
    EXPECT_EQ(readAt(t0 + c.fastest + 500, flash), 0x7F);
    EXPECT_EQ(readAt(t0 + c.slowest - 500, flash), 0x7F);
    EXPECT_EQ(readAt(t0 + c.slowest + 500, flash), 0x42);

    b.prog.WriteEeprom(0x21, 0x42);
    t0 = b.clock.Peek();
    const auto eeprom = [&b] { return b.prog.ReadEeprom(0x21); };
    EXPECT_EQ(readAt(t0 + c.slowest / 2 - 500, eeprom), 0x80);
    EXPECT_EQ(readAt(t0 + c.slowest / 2 + 500, eeprom), 0x7F);
    EXPECT_EQ(readAt(t0 + c.slowest - 500, eeprom), 0x7F);
    EXPECT_EQ(readAt(t0 + c.slowest + 500, eeprom), 0x42);
    EXPECT_TRUE(b.card.Diagnostics().empty());
  }
  // Settable: a timing given after the setting stays.
  VirtualClock clock;
  Card card(clock, Chip::kAt90s8515);
  card.SetStrict(true);
  sim::Timing timing = card.GetTiming();
  timing.flashWriteMicros = 15000;
  card.SetTiming(timing);
  EXPECT_EQ(card.GetTiming().flashWriteMicros, 15000u);
  EXPECT_TRUE(card.Strict());
}

TEST(StrictCardTest, EepromWriteCutAfterItsAutoEraseLeavesTheByteErased) {
  struct Case {
    bool strict;
    uint32_t cutAfterMicros;
    uint8_t expected;
  };
  // The 8515's slowest write: 9 ms, its first half the erase.
  for (const Case& c : {Case{true, 3000, 0x12}, Case{true, 6000, 0xFF}, Case{false, 6000, 0x12}}) {
    SCOPED_TRACE(testing::Message() << c.strict << " " << c.cutAfterMicros);
    Bench b(Chip::kAt90s8515, c.strict);
    sim::Timing timing = sim::Timing::Slowest(Chip::kAt90s8515);
    b.card.SetTiming(timing);
    b.prog.PowerOn();
    ASSERT_TRUE(b.prog.ProgrammingEnable());
    b.prog.WriteEeprom(5, 0x12);
    b.prog.WaitMs(10);
    b.prog.WriteEeprom(5, 0x34);
    b.clock.Advance(c.cutAfterMicros);
    b.prog.PowerOff();
    EXPECT_EQ(b.card.DiagnosticCount(Diagnostic::kWriteLostAtPowerOff), 1u);
    EXPECT_EQ(b.card.Eeprom()[5], c.expected);
  }
}

TEST(StrictCardTest, DatasheetTimedProgrammerWritesAndErasesWithoutDiagnostics) {
  for (Chip chip : kChips) {
    SCOPED_TRACE(sim::ChipName(chip));
    Bench b(chip, true);
    TestProgrammer& p = b.prog;
    p.PowerOn();
    ASSERT_TRUE(p.ProgrammingEnable());
    EXPECT_EQ(p.ReadSignature(0), 0x1E);
    EXPECT_EQ(p.ReadSignature(1), chip == Chip::kAt90s8515 ? 0x93 : 0x92);
    p.WriteFlash(7, 0x5A);
    p.WaitMs(25);
    p.WriteEeprom(7, 0xA5);
    p.WaitMs(25);
    EXPECT_EQ(p.ReadFlash(7), 0x5A);
    EXPECT_EQ(p.ReadEeprom(7), 0xA5);
    p.WriteLockBits(0xE0);
    p.WaitMs(25);
    p.ChipErase();
    p.WaitMs(30);
    p.ResetPulse();
    ASSERT_TRUE(p.ProgrammingEnable());
    EXPECT_EQ(p.ReadFlash(7), 0xFF);
    EXPECT_EQ(p.ReadEeprom(7), 0xFF);
    EXPECT_EQ(b.card.LockBits(), Card::kUnlocked);
    EXPECT_TRUE(b.card.Diagnostics().empty());
  }
}

}  // namespace
