#include <QLabel>
#include <QPushButton>

#include "SimulatedCard.h"
#include "StartupFixture.h"

namespace {

// The window as "-SIM" starts it: its one port is the simulated programmer's, and it waits on
// the card's own clock.
class SimulatedCardTest : public ::testing::Test {
 protected:
  using A = TMainFormTestAccess;
  using Calls = std::vector<ScriptedPrompts::Call>;

  ScriptedPrompts prompts;
  std::unique_ptr<SimulatedCard> sim;
  std::unique_ptr<MainFormServices> services;
  std::unique_ptr<TMainForm> form;

  void Start(sim::Chip chip = sim::Chip::kAt90s8515) {
    PulseClock = true;
    LogBytes = false;
    sim = std::make_unique<SimulatedCard>(chip);
    services = std::make_unique<MainFormServices>(MainFormServices{prompts, sim->clock, nullptr});
    services->lpt.family.platformId = PlatformId::Linux;
    services->lpt.simulatedPort = &sim->port;
    form = std::make_unique<TMainForm>(*services);
    ASSERT_TRUE(prompts.calls.empty());
    ASSERT_EQ(form->PortBox->itemText(0), "0x0378");
    ASSERT_TRUE(form->progBtn->isEnabled());
  }
  void TearDown() override {
    form.reset();
    PulseClock = true;
  }

  // What the card ignored or lost. Not counted: the single XTAL1 cycle of each SCK high phase
  // and of the reset pulse (the datasheet asks for two; the card works with one), and whatever
  // the controller meets running its flash while RESET is high.
  std::vector<std::string> Faults() const {
    using D = sim::Diagnostic;
    std::vector<std::string> names;
    for (D kind : {D::kEnableTooSoon, D::kNotEnabled, D::kUnknownInstruction, D::kIgnoredWhileBusy, D::kIgnoredLocked,
                   D::kWriteLostAtPowerOff, D::kPartialSupply})
      if (sim->card.DiagnosticCount(kind)) names.push_back(sim::DiagnosticName(kind));
    return names;
  }
};

TEST_F(SimulatedCardTest, IdentifiesErasesAndLocksBothChips) {
  struct Case {
    sim::Chip chip;
    bool pulseClock;
    QString identity;
    int processor;
    int32_t flashPages, intPages;
  };
  const Case cases[] = {
      {sim::Chip::kAt90s8515, true, "Atmel AT90S8515 8Kb Flash.", 0, 32, 2},
      {sim::Chip::kAt90s4414, true, "Atmel AT90S4414 4Kb Flash.", 1, 16, 1},
      // "-NOCLK": a card that runs on its own oscillator.
      {sim::Chip::kAt90s8515, false, "Atmel AT90S8515 8Kb Flash.", 0, 32, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity.toStdString() + (c.pulseClock ? "" : " -NOCLK"));
    Start(c.chip);
    PulseClock = c.pulseClock;
    if (!c.pulseClock) sim->card.SetClockMode(sim::ClockMode::kOwnOscillator);
    sim->card.Flash()[0] = 0x12;
    sim->card.Eeprom()[5] = 0x34;

    form->Engine().Link().PowerOn();
    ASSERT_TRUE(form->Engine().Link().Identify());
    EXPECT_TRUE(sim->card.ProgrammingEnabled());
    ASSERT_TRUE(form->Engine().Link().ReadChipId());
    EXPECT_EQ(form->chipidLabel->text(), c.identity);
    EXPECT_EQ(form->ProcessorBox->currentIndex(), c.processor);
    EXPECT_EQ(A::FlashPages(*form), c.flashPages);
    EXPECT_EQ(A::IntPages(*form), c.intPages);

    ASSERT_TRUE(form->Engine().Link().ChipErase());
    EXPECT_EQ(sim->card.Flash()[0], 0xFF);
    EXPECT_EQ(sim->card.Eeprom()[5], 0xFF);
    ASSERT_TRUE(form->Engine().Link().WriteLockBits());
    EXPECT_EQ(sim->card.LockBits(), 0);
    form->Engine().Link().PowerOff();
    EXPECT_FALSE(sim->card.Powered());

    EXPECT_TRUE(prompts.calls.empty());
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    form.reset();
  }
}

TEST_F(SimulatedCardTest, AnEmptySlotIsReportedAfterEveryAttempt) {
  Start();
  sim->card.Remove();
  form->Engine().Link().PowerOn();
  const uint64_t before = sim->port.Accesses();
  EXPECT_FALSE(form->Engine().Link().Identify());
  // 66 attempts of 32 frame bits (11 writes and a read each) and a reset pulse (4 writes), the
  // power cycle between the two passes (2 writes off, 8 on: two XTAL1 pulses in its reset pulse); then,
  // on the datasheet's timing of 3 pulses a phase, a reset pulse (8 writes) and 33 attempts of 32 bits
  // (19 writes and a read each) and a reset pulse.
  EXPECT_EQ(sim->port.Accesses() - before, 66u * (32 * 12 + 4) + 10 + 8 + 33u * (32 * 20 + 8));
  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""},
                                  {"error", QString::fromStdString(NoDeviceText(
                                                MisoSeen::kAlwaysHigh, form->Engine().Link().PortLabel(), true))}}));
  EXPECT_EQ(form->chipidLabel->text(), "");
}

TEST_F(SimulatedCardTest, AForeignSignatureIsAnUnknownProcessor) {
  Start();
  sim->card.SetSignature({0x1E, 0x91, 0x01});
  form->Engine().Link().PowerOn();
  ASSERT_TRUE(form->Engine().Link().Identify());
  EXPECT_FALSE(form->Engine().Link().ReadChipId());
  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", "Unknown processor ID"}}));
  EXPECT_EQ(form->chipidLabel->text(), "");
  EXPECT_EQ(A::Signature(*form)[1], 0x91);
  EXPECT_EQ(A::FlashPages(*form), 0);
}

}  // namespace
