// The loader's installation, its start and the PC's side of the byte link, on the simulated card.
#include <QLabel>

#include "CommandsFixture.h"
#include "F1unit.h"
#include "ProgrammerLines.h"
#include "TLpt.h"

namespace {

// The card powered, in programming mode and identified, as Program leaves it before the external EEPROM.
void Identified(Rig& rig) {
  rig.form->Engine().Link().PowerOn();
  ASSERT_TRUE(rig.form->Engine().Link().Identify());
  ASSERT_TRUE(rig.form->Engine().Link().ReadChipId());
}

TEST(InstallLoader, PutsTheLoaderIntoFlashOnBothChips) {
  THexFile loader(8192);
  std::vector<std::string> lines;
  for (size_t i = 0; i < LoaderLineCount; ++i) lines.emplace_back(LoaderLines[i]);
  loader.LoadFromLines(lines);

  for (auto chip : {sim::Chip::kAt90s8515, sim::Chip::kAt90s4414}) {
    SCOPED_TRACE(sim::ChipName(chip));
    Rig rig(chip);
    rig.Card().Flash()[0x0FFF] = 0x00;  // old contents: erased first
    Identified(rig);
    BarWatch bar(rig.form->flashBar);
    EXPECT_TRUE(rig.form->Engine().Loader().InstallLoader());
    EXPECT_EQ(rig.form->StatusText(), "writing loader...");
    EXPECT_EQ(bar.highest, int(rig.Card().Flash().size() / 256));
    EXPECT_EQ(rig.form->flashBar->value(), 0);
    for (size_t a = 0; a < rig.Card().Flash().size(); ++a)
      ASSERT_EQ(rig.Card().Flash()[a], loader.ByteAt(a >> 8, a & 0xFF)) << a;
    EXPECT_TRUE(rig.Prompted().calls.empty());
  }
}

// A failed installation ends the external EEPROM's step at once: the card stays powered, no box of
// its own, the status text the installation set.
TEST(InstallLoader, FailuresLeaveTheirStatusAndEndTheTransferAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> fault;
    QString status;
    std::vector<ScriptedPrompts::Call> prompts;
  };
  const Case cases[] = {
      {"chip erase fails",
       [](Rig& r) {
         r.port.onFrame = [&r](uint32_t frame) {
           if ((frame & kChipEraseMask) == kChipErase) r.Card().Remove();
         };
       },
       "Error erasing chip!",
       {{"beep", ""}, {"error", QString::fromStdString(kEmptySlotText)}}},
      {"loader byte does not verify",
       [](Rig& r) { r.Card().AddStuckByte(sim::Memory::kFlash, 0); },
       "Error writing loader!",
       {{"beep", ""}, {"error", "Error programming device."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Load(rig.Ext(), {{0, 0x5A}});
    Identified(rig);
    c.fault(rig);
    EXPECT_FALSE(rig.form->Engine().Loader().WriteExtEeprom());
    EXPECT_EQ(rig.form->StatusText(), c.status);
    EXPECT_EQ(rig.Prompted().calls, c.prompts);
    EXPECT_EQ(rig.form->flashBar->value(), 0);
    EXPECT_EQ(rig.form->extBar->maximum(), 100) << "the transfer did not begin";
    EXPECT_EQ(Rig::A::PortLatch(*rig.form) & 0x07, 0x07) << "not powered down";
  }
}

// The port's own error is the command's to report (once, naming the port): it passes through.
TEST(InstallLoader, APortErrorGoesOnToTheCommand) {
  Rig rig;
  rig.Load(rig.Ext(), {{0, 0x5A}});
  Identified(rig);
  rig.port.onFrame = [&rig](uint32_t frame) {
    if ((frame & kOpMask) == kFlashWrite) rig.port.failAt = rig.port.Accesses() + 1;
  };
  EXPECT_THROW(rig.form->Engine().Loader().WriteExtEeprom(), lines::PortError);
  EXPECT_TRUE(rig.Prompted().calls.empty());
}

// The loader drives MISO low as it starts; until then MISO shows the adapter's pull. StartLoader waits
// for that low, so the first byte goes out when the loader listens, whichever way MISO is pulled.
TEST(StartLoader, WaitsUntilTheLoaderHoldsMisoThenTheLinkIsInStep) {
  for (const bool pullUp : {true, false}) {
    SCOPED_TRACE(pullUp ? "pulled up" : "pulled down");
    Rig rig;
    rig.Card().SetMisoPull(pullUp);
    Identified(rig);
    ASSERT_TRUE(rig.form->Engine().Loader().InstallLoader());
    const uint64_t before = rig.port.Pulses();
    rig.form->Engine().Loader().StartLoader();
    const uint64_t waited = rig.port.Pulses() - before - 1;  // StartLoader's own pulse comes first
    // Pulled up, the wait lasts until the loader has taken PB6; pulled down it ends at once, and the
    // first byte's own wait for MISO high covers the loader's start.
    EXPECT_EQ(waited > 0, pullUp);
    EXPECT_EQ((rig.slot.cpu.Core().DdrB() & 0x40) != 0, pullUp);

    for (int b : {2, 0x01, 0x23, 0x5A}) rig.form->Engine().Loader().SendLoaderByte(b);
    EXPECT_EQ(rig.form->Engine().Loader().ReadLoaderByte(), 0x5A);
    for (int b : {1, 0x01, 0x23, 0x00}) rig.form->Engine().Loader().SendLoaderByte(b);
    EXPECT_EQ(rig.form->Engine().Loader().ReadLoaderByte(), 0x5A);
    EXPECT_EQ(rig.Eeprom().Memory()[0x123], 0x5A);
  }
}

// With nothing answering, every handshake wait gives up after 2,000,000 pulses.
TEST(LoaderLink, HandshakeWaitsAreBounded) {
  struct Case {
    const char* name;
    bool pullUp;
    bool send;
    uint64_t pulses;
  };
  const Case cases[] = {
      {"send, MISO never high", false, true, 2'000'000},
      {"send, MISO never low", true, true, 8 * 13 + 2'000'000},
      {"read, MISO never low", true, false, 2'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Card().Remove();
    rig.Card().SetMisoPull(c.pullUp);
    try {
      if (c.send)
        rig.form->Engine().Loader().SendLoaderByte(0xA5);
      else
        rig.form->Engine().Loader().ReadLoaderByte();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "External eeprom does not answer.");
    }
    EXPECT_EQ(rig.port.Pulses(), c.pulses);
  }
}

}  // namespace
