#include <functional>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "LinkFixture.h"

namespace {

using Writes = std::vector<uint8_t>;

// The datasheet's power-up (Serial Programming Algorithm, step 1 and 2): the supply on with RESET, SCK and
// MOSI low, after the register has held 0 for 100 ms; 20 ms for the supply to rise; a RESET pulse of at
// least two XTAL1 pulses (100 ms high); 60 ms, more than the datasheet's 20, before the first instruction.
TEST_F(LinkTest, PowerOnFromColdWithAndWithoutTheClock) {
  struct Case {
    bool clock;
    Writes writes;
  };
  for (const Case& c : {Case{true, {0x00, 0x07, 0x17, 0x1F, 0x17, 0x1F, 0x17, 0x07}}, Case{false, {0x00, 0x07, 0x17, 0x07}}}) {
    SCOPED_TRACE(c.clock);
    PulseClock = c.clock;
    A::PortLatch(*form) = 0x5A;  // whatever was left: PowerOn starts from all lines low
    Clear();
    const uint64_t start = clock.Peek();
    form->Engine().Link().PowerOn();
    EXPECT_EQ(driver.Writes(), c.writes);
    EXPECT_EQ(driver.ReadCount(), 0u);
    for (const auto& access : driver.Log()) EXPECT_EQ(access.port, kBase);
    EXPECT_EQ(A::PortLatch(*form), 0x07);
    const std::vector<uint64_t>& t = port.times;
    EXPECT_GE(t[1] - t[0], 100'000u) << "the register at 0 before the supply comes";
    EXPECT_LT(t[1] - t[0], 100'100u);
    EXPECT_GE(t[2] - t[1], 20'000u) << "the supply's rise before RESET";
    EXPECT_LT(t[2] - t[1], 20'100u);
    const size_t resetLow = c.writes.size() - 1;
    EXPECT_GE(t[resetLow] - t[resetLow - 1], 100'000u);
    EXPECT_LT(t[resetLow] - t[resetLow - 1], 100'100u);
    EXPECT_GE(clock.Peek() - t[resetLow], 60'000u);
    EXPECT_LT(clock.Peek() - start, 280'400u);
  }
}

// Fast programming's power-on: the same supply and rise, then RESET high for four XTAL1 pulses only and
// the datasheet's 20 ms (25) before the first instruction.
TEST_F(LinkTest, FastPowerOnKeepsTheSupplysWaitsAndShortensTheResetPulse) {
  A::PortLatch(*form) = 0x5A;
  form->Engine().Link().FastPowerOn();
  Writes expected{0x00, 0x07, 0x17};
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {0x1F, 0x17});
  expected.push_back(0x07);
  EXPECT_EQ(driver.Writes(), expected);
  const std::vector<uint64_t>& t = port.times;
  EXPECT_GE(t[1] - t[0], 100'000u);
  EXPECT_GE(t[2] - t[1], 20'000u);
  EXPECT_LT(t.back() - t[2], 100u) << "no wait with RESET high";
  EXPECT_GE(clock.Peek() - t.back(), 25'000u);
  EXPECT_LT(clock.Peek() - t[0], 145'200u);
}

// The 100 ms count from the last 0 this program wrote while it held the port: a power-off just before
// leaves the rest to wait, one long enough before leaves nothing, and a new claim starts them again.
TEST_F(LinkTest, PowerOnWaitsOutTheRegistersHundredMillisecondsAtZero) {
  TCardLink& link = form->Engine().Link();
  const auto offToSupply = [&] {
    Clear();
    link.PowerOn();
    return port.times[1] - port.times[0];
  };
  link.PowerOn();
  link.PowerOff();
  const uint64_t off = clock.Peek();
  Clear();
  link.PowerOn();
  EXPECT_GE(port.times[1] - off, 100'000u);
  EXPECT_LT(port.times[1] - off, 100'100u);

  link.PowerOff();
  link.Delay(150);
  EXPECT_LT(offToSupply(), 100u);

  link.PowerOff();
  link.Delay(150);
  link.ClaimPort();
  EXPECT_GE(offToSupply(), 100'000u);
  link.PowerOff();
  link.ReleasePort();
}

TEST_F(LinkTest, PowerOffDropsEveryLineWithResetHighFirst) {
  A::PortLatch(*form) = 0x07;
  form->Engine().Link().PowerOff();
  EXPECT_EQ(driver.Writes(), (Writes{0x17, 0x00}));
  EXPECT_EQ(A::PortLatch(*form), 0);

  Clear();
  A::PortLatch(*form) = 0x6F;  // XTAL1 high: it goes low together with RESET rising
  form->Engine().Link().PowerOff();
  EXPECT_EQ(driver.Writes(), (Writes{0x77, 0x00}));
}

TEST_F(LinkTest, WithoutTheClockClockPulseIsSilentAndSckMakesOneWriteEach) {
  PulseClock = false;
  A::PortLatch(*form) = 0x07;
  form->Engine().Link().ClockPulse();
  EXPECT_TRUE(driver.Log().empty());
  form->Engine().Link().SckHigh();
  form->Engine().Link().SckLow(true);
  EXPECT_EQ(driver.Writes(), (Writes{0x47, 0x07}));
}

TEST_F(LinkTest, SendByteWorkedExampleAndCounts) {
  A::PortLatch(*form) = 0x07;
  form->Engine().Link().SendByte(0x80);
  const Writes& w = driver.Writes();
  ASSERT_EQ(w.size(), 58u);
  EXPECT_EQ(Writes(w.begin(), w.begin() + 14),
            (Writes{0x27, 0x67, 0x6F, 0x67, 0x27, 0x2F, 0x27, 0x07, 0x47, 0x4F, 0x47, 0x07, 0x0F, 0x07}));
  EXPECT_EQ(driver.ReadCount(), 0u);
  EXPECT_EQ(SentBytes(w), Writes{0x80});
}

TEST_F(LinkTest, SendByteLeavesMosiLowInTheShadowAndOnTheClockedPort) {
  A::PortLatch(*form) = 0x07;
  form->Engine().Link().SendByte(0x01);
  EXPECT_EQ(A::PortLatch(*form), 0x07);
  const Writes& w = driver.Writes();
  EXPECT_EQ(Writes(w.end() - 2, w.end()), (Writes{0x0F, 0x07}));

  // Without the clock MOSI stays high on the port until the next write.
  PulseClock = false;
  Clear();
  form->Engine().Link().SendByte(0x01);
  Writes expected;
  for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {0x07, 0x47, 0x07});
  expected.insert(expected.end(), {0x27, 0x67, 0x27});
  EXPECT_EQ(driver.Writes(), expected);
  EXPECT_EQ(A::PortLatch(*form), 0x07);
}

TEST_F(LinkTest, ReadByteSamplesMisoAtTheRightMoment) {
  // With the clock: SCK high and a pulse, the sample, then SCK low and its pulse. The card shifts MISO on
  // SCK's falling edge, which a card with its own oscillator sees at once: a sample after it would take the
  // next bit.
  A::PortLatch(*form) = 0x07;
  QueueByte(0x5A);
  EXPECT_EQ(form->Engine().Link().ReadByte(), 0x5A);
  EXPECT_EQ(driver.Writes().size(), 48u);
  EXPECT_EQ(driver.ReadCount(), 8u);
  using Access = RecordingDriver::Access;
  const std::vector<Access> firstBit(driver.Log().begin(), driver.Log().begin() + 7);
  EXPECT_EQ(firstBit, (std::vector<Access>{{true, kBase, 0x47},
                                           {true, kBase, 0x4F},
                                           {true, kBase, 0x47},
                                           {false, kBase + 1, 0x00},
                                           {true, kBase, 0x07},
                                           {true, kBase, 0x0F},
                                           {true, kBase, 0x07}}));

  // Without the clock: each bit is sampled before its SCK pulse.
  PulseClock = false;
  Clear();
  QueueByte(0xA5);
  EXPECT_EQ(form->Engine().Link().ReadByte(), 0xA5);
  EXPECT_EQ(driver.Writes().size(), 16u);
  EXPECT_EQ(driver.ReadCount(), 8u);
  const std::vector<Access> twoBits(driver.Log().begin(), driver.Log().begin() + 6);
  EXPECT_EQ(twoBits, (std::vector<Access>{{false, kBase + 1, 0x40},
                                          {true, kBase, 0x47},
                                          {true, kBase, 0x07},
                                          {false, kBase + 1, 0x00},
                                          {true, kBase, 0x47},
                                          {true, kBase, 0x07}}));
  EXPECT_EQ(SentBytes(driver.Writes()), Writes{0x00});
}

// 32 samples, one per frame bit from bit 31 down; the echo bits are those after bits 16 to 9.
std::vector<int> Samples(uint8_t echo, int others) {
  std::vector<int> samples;
  for (int n = 31; n >= 0; --n) samples.push_back(n >= 9 && n <= 16 ? (echo >> (n - 9)) & 1 : others);
  return samples;
}

TEST_F(LinkTest, ProgrammingEnableChecksOnlyTheEchoBits) {
  struct Case {
    uint8_t echo;
    int others;
    bool enabled;
  };
  for (const Case& c : {Case{0x53, 0, true}, Case{0x53, 1, true}, Case{0xD3, 0, false}, Case{0x52, 1, false}}) {
    SCOPED_TRACE(c.echo);
    A::PortLatch(*form) = 0x07;
    Clear();
    QueueBits(Samples(c.echo, c.others));
    EXPECT_EQ(form->Engine().Link().ProgrammingEnable(), c.enabled);
    EXPECT_EQ(driver.ReadCount(), 32u);
    EXPECT_EQ(SentBytes(driver.Writes()), (Writes{0xAC, 0x53, 0x00, 0x00}));
    EXPECT_EQ(A::PortLatch(*form), 0x07);
  }
  // Each frame bit: MOSI, the SCK pulse, two more clock pulses, then the sample.
  const Writes& w = driver.Writes();
  ASSERT_EQ(w.size(), 32u * 11);
  EXPECT_EQ(Writes(w.begin(), w.begin() + 11),
            (Writes{0x27, 0x67, 0x6F, 0x67, 0x27, 0x2F, 0x27, 0x2F, 0x27, 0x2F, 0x27}));
  EXPECT_FALSE(driver.Log()[11].write);
}

TEST_F(LinkTest, IdentifyRetriesWithAResetPulseAndFindsTheCard) {
  A::PortLatch(*form) = 0x07;
  QueueBits(Samples(0x00, 0));
  QueueBits(Samples(0x00, 0));
  QueueBits(Samples(0x53, 0));
  EXPECT_TRUE(form->Engine().Link().Identify());
  EXPECT_EQ(driver.ReadCount(), 3u * 32);
  EXPECT_EQ(ResetRises(driver.Writes()), 2);
  EXPECT_TRUE(prompts.calls.empty());
  EXPECT_TRUE(A::PowerCycleRetry(*form));
  EXPECT_FALSE(form->initBar->isVisibleTo(form.get()));
  EXPECT_EQ(form->initBar->maximum(), 32);
  EXPECT_EQ(form->initBar->value(), 32);
}

TEST_F(LinkTest, ACardThatNeverAnswersGetsOnePowerCyclePerRun) {
  form->chipidLabel->setText("Atmel AT90S8515 8Kb Flash.");
  A::PortLatch(*form) = 0x07;
  form->initBar->setValue(0);
  int stepsSeen = 0;
  // The bar advances by one step per failed attempt; sampled while the window processes messages.
  QObject::connect(form->initBar, &QProgressBar::valueChanged, [&](int v) { stepsSeen = std::max(stepsSeen, v); });

  EXPECT_FALSE(form->Engine().Link().Identify());
  const Writes first = driver.Writes();
  EXPECT_EQ(driver.ReadCount(), 99u * 32);
  // 33 attempts each followed by a reset pulse, the power cycle (off, on with its reset), 33 more,
  // then a reset and 33 last ones on the datasheet's timing, which is dropped again when they fail.
  EXPECT_EQ(ResetRises(first), 33 + 1 + 1 + 33 + 1 + 33);
  EXPECT_FALSE(DatasheetTiming);
  const Writes powerCycle{0x17, 0x00, 0x00, 0x07, 0x17, 0x1F, 0x17, 0x1F, 0x17, 0x07};
  EXPECT_NE(std::search(first.begin(), first.end(), powerCycle.begin(), powerCycle.end()), first.end());
  EXPECT_FALSE(A::PowerCycleRetry(*form));
  EXPECT_EQ(form->chipidLabel->text(), "");
  EXPECT_EQ(prompts.calls,
            (std::vector<ScriptedPrompts::Call>{{"beep", ""}, {"error", NoDevice(MisoSeen::kAlwaysLow)}}));
  EXPECT_FALSE(form->initBar->isVisibleTo(form.get()));
  EXPECT_EQ(stepsSeen, 32);

  // Any later failure in the run gives up after one pass.
  Clear();
  prompts.calls.clear();
  EXPECT_FALSE(form->Engine().Link().Identify());
  EXPECT_EQ(driver.ReadCount(), 33u * 32);
  EXPECT_EQ(ResetRises(driver.Writes()), 33);
  EXPECT_EQ(prompts.Texts("error"), std::vector<QString>{NoDevice(MisoSeen::kAlwaysLow)});
}

// The box says what MISO showed over all 99 attempts and names the port; the datasheet's timing,
// which the last pass tried, is not suggested, only where it was not tried.
TEST_F(LinkTest, AFailedIdentificationSaysWhatTheLineShowed) {
  struct Case {
    const char* name;
    std::function<void()> answers;  // unqueued reads give 0
    bool powerCycleLeft;
    const char* says;
    bool suggestsSlowTiming;
  };
  const Case cases[] = {
      {"nothing drives MISO",
       [this] {
         for (int i = 0; i < 99; ++i) QueueBits(Samples(0xFF, 1));
       },
       true, "was always FF: nothing drives MISO. Check that a card sits in the programmer, that this is the port",
       false},
      {"MISO held low", [] {}, true, "was always 00: something holds MISO low", false},
      {"an echo out of step", [this] { QueueBits(Samples(0xA6, 0)); }, true, "answers, but out of step", false},
      // A second identification of the command, after the fallbacks are used up.
      {"out of step, the datasheet's timing not tried", [this] { QueueBits(Samples(0x29, 1)); }, false,
       "answers, but out of step", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    A::PortLatch(*form) = 0x07;
    A::PowerCycleRetry(*form) = c.powerCycleLeft;
    Clear();
    prompts.calls.clear();
    c.answers();
    EXPECT_FALSE(form->Engine().Link().Identify());
    const std::vector<QString> errors = prompts.Texts("error");
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = errors[0].toStdString();
    EXPECT_EQ(text.rfind("No device found at selected LPT port\n", 0), 0u) << text;
    EXPECT_NE(text.find("on the LPT port SIM at 0x0378 "), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find("SLOWCLK") != std::string::npos, c.suggestsSlowTiming) << text;
  }
}

TEST_F(LinkTest, APortThatGoesAwayDuringIdentifyLeavesTheBarHidden) {
  A::PortLatch(*form) = 0x07;
  port.failAt = 1000;  // within the first attempts
  EXPECT_THROW(form->Engine().Link().Identify(), Exception);
  EXPECT_FALSE(form->initBar->isVisibleTo(form.get()));
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(LinkTest, IdentifySucceedsInThePassAfterThePowerCycle) {
  A::PortLatch(*form) = 0x07;
  for (int i = 0; i < 33; ++i) QueueBits(Samples(0x00, 1));
  QueueBits(Samples(0x53, 1));
  const uint64_t start = clock.Peek();
  EXPECT_TRUE(form->Engine().Link().Identify());
  EXPECT_EQ(driver.ReadCount(), 34u * 32);
  EXPECT_TRUE(prompts.calls.empty());
  EXPECT_FALSE(A::PowerCycleRetry(*form));
  // 33 reset pulses, 100 ms off, and the power-on's pulse: the run's only waits.
  EXPECT_GE(clock.Peek() - start, 34u * 160'000 + 100'000);
}

struct ChipCase {
  uint8_t signature[3];
  int selectedBefore;
  bool recognised;
  int32_t flashPages, intPages, extBlocks;
  int selectedAfter;
  QString label;
};

TEST_F(LinkTest, ReadChipIdRecognisesTheTwoChipsAndNothingElse) {
  const ChipCase cases[] = {
      {{0x1E, 0x93, 0x01}, 0, true, 32, 2, 32, 0, "Atmel AT90S8515 8Kb Flash."},
      {{0x1E, 0x92, 0x01}, 0, true, 16, 1, 32, 1, "Atmel AT90S4414 4Kb Flash."},
      // The external EEPROM follows the selection as it stood, not the chip found.
      {{0x1E, 0x93, 0x01}, 1, true, 32, 2, 16, 0, "Atmel AT90S8515 8Kb Flash."},
      {{0x1E, 0x92, 0x01}, -1, true, 16, 1, 32, 1, "Atmel AT90S4414 4Kb Flash."},
      {{0x1E, 0x93, 0x02}, 1, false, 0, 0, 16, 1, ""},
      {{0x1E, 0x91, 0x01}, 0, false, 0, 0, 32, 0, ""},
      {{0xFF, 0xFF, 0xFF}, 1, false, 0, 0, 16, 1, ""},
  };
  for (const ChipCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.signature[1]) << " " << int(c.signature[2]) << " from "
                                      << c.selectedBefore);
    A::PortLatch(*form) = 0x07;
    A::FlashPages(*form) = A::IntPages(*form) = 99;
    form->ProcessorBox->setCurrentIndex(c.selectedBefore);
    form->chipidLabel->setText("old");
    Clear();
    prompts.calls.clear();
    for (uint8_t b : c.signature) QueueByte(b);

    EXPECT_EQ(form->Engine().Link().ReadChipId(), c.recognised);
    EXPECT_EQ(SentBytes(driver.Writes()),
              (Writes{0x30, 0x00, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x30, 0x00, 0x02, 0x00}));
    EXPECT_EQ(A::Signature(*form)[0], c.signature[0]);
    EXPECT_EQ(A::Signature(*form)[1], c.signature[1]);
    EXPECT_EQ(A::Signature(*form)[2], c.signature[2]);
    EXPECT_EQ(A::FlashPages(*form), c.flashPages);
    EXPECT_EQ(A::FlashPageSize(*form), c.recognised ? 256 : 0);
    EXPECT_EQ(A::IntPages(*form), c.intPages);
    EXPECT_EQ(A::IntPageSize(*form), c.recognised ? 256 : 0);
    EXPECT_EQ(A::ExtBlocks(*form), c.extBlocks);
    EXPECT_EQ(A::ExtBlockSize(*form), 256);
    EXPECT_EQ(form->ProcessorBox->currentIndex(), c.selectedAfter);
    EXPECT_EQ(form->chipidLabel->text(), c.label);
    if (c.recognised)
      EXPECT_TRUE(prompts.calls.empty());
    else
      EXPECT_EQ(prompts.calls, (std::vector<ScriptedPrompts::Call>{{"beep", ""}, {"error", "Unknown processor ID"}}));
  }
}

TEST_F(LinkTest, ChipEraseWaitsResetsAndIdentifiesAgain) {
  A::PortLatch(*form) = 0x07;
  QueueBits(Samples(0x53, 0));
  EXPECT_TRUE(form->Engine().Link().ChipErase());
  const Writes& w = driver.Writes();
  EXPECT_EQ(SentBytes(w), (Writes{0xAC, 0x80, 0x00, 0x00, 0xAC, 0x53, 0x00, 0x00}));
  // The erase instruction, 120 ms, then the reset pulse before the new Programming Enable.
  const size_t resetHigh = 58 * 4;
  ASSERT_GT(w.size(), resetHigh);
  EXPECT_EQ(w[resetHigh], 0x17);
  EXPECT_GE(port.times[resetHigh] - port.times[resetHigh - 1], 120'000u);
  EXPECT_LT(port.times[resetHigh] - port.times[resetHigh - 1], 120'100u);
  EXPECT_EQ(ResetRises(w), 1);

  // A card that does not come back: Identify's box, and false.
  Clear();
  A::PowerCycleRetry(*form) = false;
  EXPECT_FALSE(form->Engine().Link().ChipErase());
  EXPECT_EQ(prompts.Texts("error"), std::vector<QString>{NoDevice(MisoSeen::kAlwaysLow)});
}

TEST_F(LinkTest, WriteLockBitsSendsTheInstructionAndWaits) {
  A::PortLatch(*form) = 0x07;
  const uint64_t start = clock.Peek();
  EXPECT_TRUE(form->Engine().Link().WriteLockBits());
  EXPECT_EQ(SentBytes(driver.Writes()), (Writes{0xAC, 0xE0, 0x00, 0x00}));
  EXPECT_EQ(driver.Writes().size(), 4u * 58);
  EXPECT_EQ(driver.ReadCount(), 0u);
  EXPECT_GE(clock.Peek() - port.times.back(), 120'000u);
  EXPECT_LT(clock.Peek() - start, 120'100u);
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(LinkTest, DelayBusyWaitsOnTheClock) {
  uint64_t before = clock.Peek();
  form->Engine().Link().Delay(0);
  form->Engine().Link().Delay(-5);
  EXPECT_EQ(clock.Peek(), before);
  form->Engine().Link().Delay(7);
  EXPECT_GE(clock.Peek() - before, 7000u);
  EXPECT_LE(clock.Peek() - before, 7002u);
}

// The datasheet-timed link: every single XTAL1 pulse of an SCK phase, of the RESET pulse and after
// the last bit becomes three; the loader's own pulses and the extra two of Programming Enable stay.
TEST_F(LinkTest, DatasheetTimingGivesThreePulsesPerPhaseAndPerResetPulse) {
  DatasheetTiming = true;
  const Writes three = {0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07};
  // w, then the pulse high, low three times, then after.
  const auto tripled = [](Writes w, uint8_t high, uint8_t low, Writes after = {}) {
    for (int i = 0; i < 3; ++i) w.insert(w.end(), {high, low});
    w.insert(w.end(), after.begin(), after.end());
    return w;
  };

  A::PortLatch(*form) = 0x5A;
  form->Engine().Link().PowerOn();
  EXPECT_EQ(driver.Writes(), tripled({0x00, 0x07, 0x17}, 0x1F, 0x17, {0x07}));

  Clear();
  form->Engine().Link().SendByte(0x80);
  Writes w = driver.Writes();
  ASSERT_EQ(w.size(), 8u * 15 + 6);
  EXPECT_EQ(Writes(w.begin(), w.begin() + 15), tripled(tripled({0x27, 0x67}, 0x6F, 0x67, {0x27}), 0x2F, 0x27));
  EXPECT_EQ(Writes(w.end() - 6, w.end()), three);
  EXPECT_EQ(SentBytes(w), Writes{0x80});

  Clear();
  QueueByte(0x5A);
  EXPECT_EQ(form->Engine().Link().ReadByte(), 0x5A);
  EXPECT_EQ(driver.Writes().size(), 8u * 14);
  EXPECT_EQ(driver.ReadCount(), 8u);
  // Sampled after SCK's rise and its three pulses, before SCK falls.
  EXPECT_EQ(driver.Log()[7], (RecordingDriver::Access{false, kBase + 1, 0x00}));

  Clear();
  QueueBits(Samples(0x53, 0));
  EXPECT_TRUE(form->Engine().Link().ProgrammingEnable());
  EXPECT_EQ(driver.Writes().size(), 32u * (1 + 7 + 7 + 4));

  // Without the clock there is nothing to triple.
  PulseClock = false;
  Clear();
  form->Engine().Link().SendByte(0x80);
  form->Engine().Link().ResetPulse();
  EXPECT_EQ(driver.Writes().size(), 24u + 2);
}

// Powering off a card that is off writes nothing: a second power-off used to raise RESET on a card
// without supply.
TEST_F(LinkTest, PowerOffTwiceWritesOnce) {
  A::PortLatch(*form) = 0x07;
  form->Engine().Link().PowerOff();
  form->Engine().Link().PowerOff();
  EXPECT_EQ(driver.Writes(), (Writes{0x17, 0x00}));
}

// The end check gives a card up to 32 Programming Enable attempts, with an SCK pulse between them,
// before it counts as gone (AT90S4414/8515 datasheet, Serial Programming Algorithm).
TEST_F(LinkTest, TheEndCheckAllowsThirtyTwoAttempts) {
  const auto echoOnAttempt = [&](int attempt) {
    Clear();
    for (int a = 1; a < attempt; ++a) QueueBits(std::vector<int>(32, 0));
    // The echo of 0x53 comes with frame bits 16 down to 9.
    std::vector<int> bits(32, 0);
    for (int n = 16; n >= 9; --n) bits[size_t(31 - n)] = (0x53 >> (n - 9)) & 1;
    QueueBits(bits);
  };
  A::PortLatch(*form) = 0x07;
  for (const int attempt : {1, 5, 32}) {
    SCOPED_TRACE(attempt);
    echoOnAttempt(attempt);
    EXPECT_TRUE(form->Engine().Link().CheckCardAnswers());
    EXPECT_EQ(driver.ReadCount(), size_t(attempt) * 32);
  }
  echoOnAttempt(33);
  EXPECT_FALSE(form->Engine().Link().CheckCardAnswers());
  EXPECT_EQ(driver.ReadCount(), 32u * 32);
  EXPECT_EQ(prompts.Texts("error"), std::vector<QString>{"The card stopped answering; it may have been removed."});
}

// Each command claims the selected port before its first access and gives it back after its
// power-off; a port another program holds is named as such, and nothing is written to it.
TEST_F(LinkTest, CommandsClaimThePortAndGiveItBack) {
  prompts.confirmAnswers = {true, true};
  form->eraseBtn->click();
  EXPECT_EQ(driver.Claims(), std::vector<uint32_t>{kBase});
  EXPECT_EQ(driver.ReleaseCount(), 1);

  Clear();
  prompts.calls.clear();
  driver.portInUse = true;
  form->eraseBtn->click();
  EXPECT_EQ(driver.Writes(), Writes{});
  EXPECT_EQ(prompts.Texts("error"),
            std::vector<QString>{"The LPT port SIM at 0x0378 is in use by another program."});
  EXPECT_EQ(form->LastResult(), TMainForm::CommandResult::kPortFailed);
  EXPECT_TRUE(form->progBtn->isEnabled()) << "the window is idle again";
}

}  // namespace
