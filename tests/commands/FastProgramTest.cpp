// Program with "Fast programming" ticked, on the simulated card: the card it leaves, what it writes (the 24C64's
// page writes and the internal EEPROM's write instructions), its failures, and the menu item kept in the
// registry.
#include <QAction>
#include <optional>
#include <span>

#include "CommandsFixture.h"
#include "MemoryRegistry.h"
#include "UsbWire.h"

namespace {

using Image = std::map<uint32_t, uint8_t>;

// Sparse images: a few bytes in three pages of the 24C64 and a handful of flash and internal EEPROM bytes.
const Image kExt = {{0x0000, 0x12}, {0x0001, 0x34}, {0x0045, 0x56}, {0x0FE0, 0x9A}, {0x0FFF, 0xFF}};
const Image kFlash = {{0x0000, 0x0C}, {0x0001, 0x94}, {0x0100, 0x55}};
const Image kInt = {{0x0000, 0x01}, {0x0010, 0x7F}, {0x00FF, 0x80}};

void LoadAll(Rig& rig) {
  rig.Load(rig.Ext(), kExt);
  rig.Load(rig.Flash(), kFlash);
  rig.Load(rig.Int(), kInt);
}

// What Program leaves for these images on a card whose 24C64 held `before`: the flash and the internal EEPROM
// as the images (0xFF elsewhere), the 24C64 as the image over the extent written, as it was beyond.
void ExpectCard(Rig& rig, const std::vector<uint8_t>& before, size_t extBytes) {
  const auto at = [](const Image& image, uint32_t a) {
    const auto it = image.find(a);
    return it == image.end() ? uint8_t{0xFF} : it->second;
  };
  const auto flash = rig.Card().Flash();
  for (size_t a = 0; a < flash.size(); ++a) ASSERT_EQ(flash[a], at(kFlash, a)) << "flash " << a;
  const auto eeprom = rig.Card().Eeprom();
  for (size_t a = 0; a < eeprom.size(); ++a) ASSERT_EQ(eeprom[a], at(kInt, a)) << "internal eeprom " << a;
  const auto ext = rig.Eeprom().Memory();
  for (size_t a = 0; a < ext.size(); ++a)
    ASSERT_EQ(ext[a], a < extBytes ? at(kExt, a) : before[a]) << "external eeprom " << a;
  EXPECT_EQ(rig.Card().LockBits() & 0x06, 0) << "both lock bits programmed";
}

class FastProgram : public ::testing::TestWithParam<sim::Chip> {};

// On a blank card and on one that holds other data in some pages and the image's own bytes in others: the card
// the standard path leaves, with one page write per page that differs and an EEPROM write only for the bytes
// that differ from what the card held after its erase.
TEST_P(FastProgram, LeavesTheStandardCardWritingOnlyWhatDiffers) {
  // The processor selection (the first item) sizes the external EEPROM: 8 KB on both chips.
  const size_t extBytes = 8192;
  struct Case {
    const char* name;
    std::function<void(std::span<uint8_t>)> held;
    uint64_t pageWrites;
  };
  const Case cases[] = {
      // Pages 0 and 2 and page 127 hold image bytes; 0x0FFF's 0xFF is already there.
      {"blank card", [](std::span<uint8_t>) {}, 3},
      // Page 0 holds the image already, page 2 other data, and pages 5 and 200 data the image does not have.
      {"card with other data",
       [](std::span<uint8_t> m) {
         m[0x0000] = 0x12;
         m[0x0001] = 0x34;
         m[0x0046] = 0x00;
         m[0x00A0] = 0x77;
         m[0x1900] = 0x66;
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(GetParam());
    c.held(rig.Eeprom().Memory());
    rig.Card().Eeprom()[0x20] = 0x33;  // erased by Program's chip erase
    const std::vector<uint8_t> before(rig.Eeprom().Memory().begin(), rig.Eeprom().Memory().end());
    LoadAll(rig);
    rig.form->Fastprogramming1->setChecked(true);
    rig.Program();
    EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
    EXPECT_TRUE(rig.Prompted().calls.empty());
    rig.ExpectPoweredDownAndIdle();
    ASSERT_NO_FATAL_FAILURE(ExpectCard(rig, before, extBytes));
    EXPECT_EQ(rig.Eeprom().WriteCyclesStarted(), c.pageWrites) << "one page write per page that differed";
    EXPECT_EQ(rig.port.Count(kByteMask, kEepromWrite), 3) << "only the internal EEPROM bytes that are not 0xFF";
  }
}

// The standard Program on the same card and images leaves the same card: checked once, on the smaller chip.
TEST(FastProgramMatchesStandard, SameCardAsTheStandardProgram) {
  std::vector<uint8_t> ext[2], flash[2], eeprom[2];
  uint8_t lock[2];
  for (int fast = 0; fast < 2; ++fast) {
    Rig rig(sim::Chip::kAt90s4414);
    rig.Eeprom().Memory()[0x0046] = 0x00;
    rig.Eeprom().Memory()[0x0F00] = 0x5A;
    LoadAll(rig);
    rig.form->Fastprogramming1->setChecked(fast == 1);
    rig.Program();
    ASSERT_EQ(rig.form->StatusText(), "Device programmed.");
    ext[fast].assign(rig.Eeprom().Memory().begin(), rig.Eeprom().Memory().end());
    flash[fast].assign(rig.Card().Flash().begin(), rig.Card().Flash().end());
    eeprom[fast].assign(rig.Card().Eeprom().begin(), rig.Card().Eeprom().end());
    lock[fast] = rig.Card().LockBits();
  }
  EXPECT_EQ(ext[0], ext[1]);
  EXPECT_EQ(flash[0], flash[1]);
  EXPECT_EQ(eeprom[0], eeprom[1]);
  EXPECT_EQ(lock[0], lock[1]);
}

// A 24C64 that is missing or write protected fails Program with its message, the card powered down.
TEST_P(FastProgram, A24C64ThatDoesNotTakeTheImageFailsWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(sim::Eeprom24C64&)> fault;
    Image image;
    QString message;
  };
  const Case cases[] = {
      {"missing, all-0xFF image", [](sim::Eeprom24C64& e) { e.GetFaults().absent = true; }, {{0x0000, 0xFF}},
       "No external eeprom answered."},
      {"missing", [](sim::Eeprom24C64& e) { e.GetFaults().absent = true; }, kExt, "No external eeprom answered."},
      {"never ready", [](sim::Eeprom24C64& e) { e.GetFaults().writeCycleNeverEnds = true; }, kExt,
       "No external eeprom answered."},
      {"write protected", [](sim::Eeprom24C64& e) { e.GetFaults().writeProtected = true; }, {{0x0047, 0x01}},
       "External eeprom write failed at 0x0047"},
  };
  for (const bool usb : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(usb ? "usb" : "lpt");
      Rig rig(GetParam());
      std::optional<UsbWire> wire;
      if (usb)
        rig.form->Engine().Link().UseWire(&wire.emplace(rig.form->Engine().Link(), rig.slot.clock, rig.slot.port));
      c.fault(rig.Eeprom());
      rig.Load(rig.Ext(), c.image);
      rig.form->Fastprogramming1->setChecked(true);
      rig.Program();
      EXPECT_EQ(rig.form->StatusText(), "Programming error.");
      EXPECT_EQ(rig.Prompted().calls, (std::vector<ScriptedPrompts::Call>{{"beep", ""}, {"error", c.message}}));
      rig.ExpectPoweredDownAndIdle();
      rig.form->Engine().Link().UseWire(nullptr);
    }
}

// A missed XTAL1 pulse anywhere in the fast loader's session, on either wire, never passes unseen: Program
// either stops with an error box, or it had no effect on the link (a pulse the loader spent waiting) and the
// 24C64 holds the image.
TEST(FastProgramSlip, AMissedPulseFailsTheCommandOrLeavesTheImage) {
  for (const bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "usb" : "lpt");
    // The session's pulses: from the loader's start to the card's power-off.
    uint64_t first = 0, last = 0;
    {
      Rig probe;
      std::optional<UsbWire> wire;
      if (usb)
        probe.form->Engine().Link().UseWire(
            &wire.emplace(probe.form->Engine().Link(), probe.slot.clock, probe.slot.port));
      probe.Load(probe.Ext(), kExt);
      probe.form->Fastprogramming1->setChecked(true);
      probe.form->Verifyafterprogramming1->setChecked(false);
      probe.port.onPulse = [&] {
        if (probe.port.Lines() & 0x10) {
          if (!first) first = probe.slot.port.Pulses();
          last = probe.slot.port.Pulses();
        }
      };
      probe.Program();
      ASSERT_EQ(probe.form->StatusText(), "Device programmed.");
      probe.form->Engine().Link().UseWire(nullptr);
    }
    int failed = 0;
    for (int step = 1; step < 16; ++step) {
      const uint64_t slip = first + (last - first) * uint64_t(step) / 16;
      SCOPED_TRACE(slip - first);
      Rig rig;
      std::optional<UsbWire> wire;
      if (usb)
        rig.form->Engine().Link().UseWire(&wire.emplace(rig.form->Engine().Link(), rig.slot.clock, rig.slot.port));
      rig.Load(rig.Ext(), kExt);
      rig.form->Fastprogramming1->setChecked(true);
      rig.form->Verifyafterprogramming1->setChecked(false);
      rig.slot.port.SlipXtal1After(slip);
      rig.Program();
      if (rig.form->StatusText() == "Programming error.") {
        ++failed;
        ASSERT_EQ(rig.Prompted().calls.size(), 2u);
      } else {
        EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
        const auto ext = rig.Eeprom().Memory();
        for (const auto& [a, b] : kExt) EXPECT_EQ(ext[a], b) << a;
      }
      rig.ExpectPoweredDownAndIdle();
      rig.form->Engine().Link().UseWire(nullptr);
    }
    EXPECT_GT(failed, 0) << "some of the slips put the link out of step";
  }
}

INSTANTIATE_TEST_SUITE_P(BothChips, FastProgram, ::testing::Values(sim::Chip::kAt90s8515, sim::Chip::kAt90s4414),
                         [](const ::testing::TestParamInfo<sim::Chip>& info) {
                           return std::string(sim::ChipName(info.param));
                         });

// Verify after programming compares every page again while the fast loader runs; a byte that changed after its
// page was written is named.
TEST(FastProgramVerify, ComparesThePagesAgainAndNamesAByteThatDiffers) {
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "a byte changed after the write" : "nothing changed");
    Rig rig;
    rig.Load(rig.Ext(), kExt);
    rig.form->Fastprogramming1->setChecked(true);
    rig.form->Verifyafterprogramming1->setChecked(true);
    QStringList statuses;
    QObject::connect(rig.form.get(), &TMainForm::StatusTextChanged, [&](const QString& text) {
      statuses << text;
      if (corrupt && text == "Verifying external eeprom. Block 00") rig.Eeprom().Memory()[0x0045] = 0x57;
    });
    rig.Program();
    EXPECT_TRUE(statuses.contains("Verifying external eeprom. Block 1F"));
    if (!corrupt) {
      EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
      EXPECT_TRUE(rig.Prompted().calls.empty());
      continue;
    }
    EXPECT_EQ(rig.form->StatusText(), "Programming error.");
    ASSERT_EQ(rig.Prompted().calls.size(), 2u);
    EXPECT_TRUE(rig.Prompted().calls[1].text.startsWith("Verify failed.\nexternal eeprom"));
    EXPECT_TRUE(rig.Prompted().calls[1].text.contains("0x0045")) << rig.Prompted().calls[1].text.toStdString();
    rig.ExpectPoweredDownAndIdle();
  }
}

// The item starts unticked; a click is kept in the registry and the next window starts with it.
TEST(FastProgrammingItem, IsCheckableOffByDefaultAndRemembered) {
  MemoryRegistry registry;
  {
    Rig rig;
    rig.services.registry = &registry;
    rig.form = std::make_unique<TMainForm>(rig.services);
    QAction* item = rig.form->Fastprogramming1;
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(item->text(), "&Fast programming");
    EXPECT_TRUE(rig.form->System1->actions().contains(item));
    item->trigger();
    EXPECT_TRUE(item->isChecked());
  }
  {
    Rig rig;
    rig.services.registry = &registry;
    rig.form = std::make_unique<TMainForm>(rig.services);
    EXPECT_TRUE(rig.form->Fastprogramming1->isChecked());
    rig.form->Fastprogramming1->trigger();
  }
  Rig rig;
  rig.services.registry = &registry;
  rig.form = std::make_unique<TMainForm>(rig.services);
  EXPECT_FALSE(rig.form->Fastprogramming1->isChecked());
  EXPECT_TRUE(rig.Prompted().calls.empty());
}

}  // namespace
