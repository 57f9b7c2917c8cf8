// Program, end to end on the simulated card: every image combination of the command's table on both
// chips, the external EEPROM's extent, and the writers' instruction sequences.
#include <QLabel>
#include <algorithm>
#include <span>

#include "CommandsFixture.h"

namespace {

using Bytes = std::map<uint32_t, uint8_t>;

Bytes Ranges(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges, uint8_t seed) {
  Bytes bytes;
  for (auto [from, to] : ranges)
    for (uint32_t a = from; a <= to; ++a) bytes[a] = uint8_t(a * 37 + seed);
  return bytes;
}

// Bytes up to the AT90S4414's limits and at the top of the AT90S8515's (a run loads what its card
// holds, see Fit: Program refuses more); 0xFF (skipped in flash) and 0x7F/0x80 (written without polling).
Bytes FlashImage() {
  Bytes b = Ranges({{0x0000, 0x003F}, {0x0FF0, 0x100F}, {0x1FFE, 0x1FFF}}, 1);
  b[0x05] = 0xFF;
  b[0x06] = 0x7F;
  return b;
}
Bytes IntImage() {
  Bytes b = Ranges({{0x000, 0x01F}, {0x0F8, 0x107}, {0x1FF, 0x1FF}}, 2);
  b[0x03] = 0x7F;
  b[0x04] = 0x80;
  b[0x05] = 0xFF;
  return b;
}
Bytes ExtImage() { return Ranges({{0x0000, 0x000F}, {0x0FF8, 0x1007}, {0x1FFF, 0x1FFF}}, 3); }

// The image's bytes below `size`.
Bytes Fit(const Bytes& image, uint32_t size) { return Bytes(image.begin(), image.lower_bound(size)); }

// A memory of `size` bytes holding the image's bytes below `size` and 0xFF elsewhere.
std::vector<uint8_t> Written(const Bytes& image, size_t size) {
  std::vector<uint8_t> memory(size, 0xFF);
  for (auto [address, value] : image)
    if (address < size) memory[address] = value;
  return memory;
}
std::vector<uint8_t> Pattern(size_t size, int step, int seed) {
  std::vector<uint8_t> memory(size);
  for (size_t i = 0; i < size; ++i) memory[i] = uint8_t(i * step + seed);
  return memory;
}
std::vector<uint8_t> Copy(std::span<const uint8_t> memory) { return {memory.begin(), memory.end()}; }

struct Geometry {
  uint32_t flashBytes, eepromBytes;
  const char* identity;
  int processorItem;
};
Geometry Of(sim::Chip chip) {
  if (chip == sim::Chip::kAt90s4414) return {4096, 256, "Atmel AT90S4414 4Kb Flash.", 1};
  return {8192, 512, "Atmel AT90S8515 8Kb Flash.", 0};
}

struct Combination {
  const char* name;
  sim::Chip chip;
  bool flash, internal, external;
  int tableErases;  // the chip erases of the command's table for these images
  // "AT90S4414" picked in ProcessorBox before Program (the external EEPROM's extent is then 4 KB)
  bool select4414;
  bool misoPullUp;  // the adapter's pull on an undriven MISO
};

void PrintTo(const Combination& c, std::ostream* out) { *out << c.name; }

class ProgramCombination : public ::testing::TestWithParam<Combination> {};

TEST_P(ProgramCombination, WritesExactlyTheLoadedImagesWithinTheGeometry) {
  const Combination& c = GetParam();
  const Geometry g = Of(c.chip);
  Rig rig(c.chip);
  rig.Card().SetMisoPull(c.misoPullUp);
  // Old contents everywhere, so that what was erased, written or kept shows.
  const auto oldFlash = Pattern(g.flashBytes, 13, 1), oldEeprom = Pattern(g.eepromBytes, 5, 2),
             old24c64 = Pattern(sim::Eeprom24C64::kSize, 3, 7);
  std::copy(oldFlash.begin(), oldFlash.end(), rig.Card().Flash().begin());
  std::copy(oldEeprom.begin(), oldEeprom.end(), rig.Card().Eeprom().begin());
  std::copy(old24c64.begin(), old24c64.end(), rig.Eeprom().Memory().begin());
  const size_t extent = c.select4414 ? 4096 : 8192;
  const Bytes flash = Fit(FlashImage(), g.flashBytes), internal = Fit(IntImage(), g.eepromBytes),
              external = Fit(ExtImage(), uint32_t(extent));
  if (c.flash) rig.Load(rig.Flash(), flash);
  if (c.internal) rig.Load(rig.Int(), internal);
  if (c.external) rig.Load(rig.Ext(), external);
  if (c.select4414) rig.form->ProcessorBox->setCurrentIndex(1);
  BarWatch flashBar(rig.form->flashBar), intBar(rig.form->intBar), extBar(rig.form->extBar);

  rig.Program();

  EXPECT_TRUE(rig.Prompted().calls.empty()) << rig.Prompted().calls.back().text.toStdString();
  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  rig.ExpectPoweredDownAndIdle();
  EXPECT_EQ(rig.form->chipidLabel->text(), g.identity);
  EXPECT_EQ(rig.form->ProcessorBox->currentIndex(), g.processorItem);

  const bool erased = c.flash || c.external;
  EXPECT_EQ(rig.Card().Flash(), c.flash  ? Written(flash, g.flashBytes)
                                : erased ? std::vector<uint8_t>(g.flashBytes, 0xFF)
                                         : oldFlash);
  // The flash's chip erase alone keeps the internal EEPROM: it is read first and written back.
  const bool kept = c.flash && !c.internal && !c.external;
  EXPECT_EQ(rig.Card().Eeprom(), c.internal        ? Written(internal, g.eepromBytes)
                                 : erased && !kept ? std::vector<uint8_t>(g.eepromBytes, 0xFF)
                                                   : oldEeprom);
  std::vector<uint8_t> expected24c64 = old24c64;
  if (c.external) {
    const auto image = Written(external, extent);
    std::copy(image.begin(), image.end(), expected24c64.begin());
  }
  EXPECT_EQ(Copy(rig.Eeprom().Memory()), expected24c64);
  EXPECT_EQ(rig.Card().LockBits(), 0) << "both lock bits programmed";

  // The loader's installation erases once more inside the external EEPROM step, and the fast loader's for
  // the verify after programming (on, as the window starts) once again.
  EXPECT_EQ(rig.port.Count(kChipEraseMask, kChipErase), c.tableErases + (c.external ? 2 : 0));
  EXPECT_EQ(rig.port.Count(kLockMask, kLock), 1);
  // Nothing is addressed beyond the chip's geometry.
  for (const TestPort::Frame& f : rig.port.frames) {
    if ((f.bits & kOpMask) == kFlashWrite) {
      EXPECT_LT((f.bits >> 8) & 0xFFFF, g.flashBytes / 2);
    }
    if ((f.bits & kByteMask) == kEepromWrite) {
      EXPECT_LT((f.bits >> 8) & 0xFFFF, g.eepromBytes);
    }
  }

  if (c.flash || c.external) {
    EXPECT_EQ(flashBar.highest, int(g.flashBytes / 256));
  }
  EXPECT_EQ(intBar.highest, c.internal || kept ? int(g.eepromBytes / 256) : 0);
  EXPECT_EQ(extBar.highest, c.external ? int(extent / 256) : 0);
  if (c.external) {
    EXPECT_EQ(extBar.maximum, int(extent / 256));
  }
  EXPECT_EQ(rig.Card().DiagnosticCount(sim::Diagnostic::kBusContention), 0u);
}

constexpr auto k8515 = sim::Chip::kAt90s8515;
constexpr auto k4414 = sim::Chip::kAt90s4414;

// The AT90S8515's run with all three images writes the whole 24C64; the other runs with the external
// EEPROM have "AT90S4414" picked and write 4 KB, which keeps the suite fast under the sanitizers.
INSTANTIATE_TEST_SUITE_P(Table, ProgramCombination,
                         ::testing::Values(Combination{"Flash_8515", k8515, true, false, false, 1, false, true},
                                           Combination{"Internal_8515", k8515, false, true, false, 0, false, true},
                                           Combination{"External_8515", k8515, false, false, true, 2, true, false},
                                           Combination{"FlashInternal_8515", k8515, true, true, false, 1, false, true},
                                           Combination{"ExternalFlash_8515", k8515, true, false, true, 3, true, true},
                                           Combination{"All_8515", k8515, true, true, true, 3, false, true},
                                           Combination{"Flash_4414", k4414, true, false, false, 1, false, true},
                                           Combination{"Internal_4414", k4414, false, true, false, 0, false, true},
                                           Combination{"External_4414", k4414, false, false, true, 2, true, true},
                                           Combination{"FlashInternal_4414", k4414, true, true, false, 1, false, true},
                                           Combination{"ExternalFlash_4414", k4414, true, false, true, 3, true, true},
                                           Combination{"All_4414", k4414, true, true, true, 3, true, false}),
                         [](const ::testing::TestParamInfo<Combination>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The status texts as the window shows them each time it processes its messages.
struct StatusLog {
  explicit StatusLog(TMainForm& form) {
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, &form, [this, &form] {
      if (texts.empty() || texts.back() != form.StatusText()) texts.push_back(form.StatusText());
    });
    timer.start();
  }
  QTimer timer;
  std::vector<QString> texts;
};

// A fresh window writes the whole 24C64 even to an AT90S4414; that identification selects "AT90S4414",
// and from then on the external EEPROM's extent is 4 KB.
TEST(ExternalEeprom, ExtentFollowsTheProcessorSelectedWhenIdentificationBegins) {
  Rig rig(sim::Chip::kAt90s4414);
  rig.form->ChkLock->setChecked(false);
  rig.form->Verifyafterprogramming1->setChecked(false);  // the blocks of the write alone
  rig.Load(rig.Ext(), ExtImage());
  ASSERT_EQ(rig.form->ProcessorBox->currentIndex(), 0);
  StatusLog status(*rig.form);
  rig.Program();
  status.timer.stop();

  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  EXPECT_EQ(Copy(rig.Eeprom().Memory()), Written(ExtImage(), 8192));
  EXPECT_EQ(rig.form->ProcessorBox->currentIndex(), 1);
  EXPECT_EQ(Rig::A::ExtBlocks(*rig.form), 16) << "set again by the identification after the transfer";
  // Each block's text, seen while the next block begins.
  std::vector<QString> blocks;
  for (const QString& text : status.texts)
    if (text.startsWith("Writing external eeprom")) blocks.push_back(text);
  ASSERT_EQ(blocks.size(), 32u);
  EXPECT_EQ(blocks[0], "Writing external eeprom!");
  EXPECT_EQ(blocks[11], "Writing external eeprom. Block 0A");
  EXPECT_EQ(blocks[31], "Writing external eeprom. Block 1E");

  // An image that fits the 4 KB (more is refused before anything is written): the upper half keeps
  // what it held.
  std::fill(rig.Eeprom().Memory().begin(), rig.Eeprom().Memory().end(), 0x00);
  rig.Load(rig.Ext(), Fit(ExtImage(), 4096));
  rig.Program();
  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  std::vector<uint8_t> expected(8192, 0x00);
  const auto low = Written(ExtImage(), 4096);
  std::copy(low.begin(), low.end(), expected.begin());
  EXPECT_EQ(Copy(rig.Eeprom().Memory()), expected);
}

}  // namespace

namespace {

// What a strict card refused, ignored or lost: none of it may happen under a link it accepts.
std::vector<std::string> Refused(sim::Card& card) {
  using D = sim::Diagnostic;
  std::vector<std::string> names;
  for (D kind : {D::kSckEdgeMissed, D::kResetPulseShort, D::kEnableTooSoon, D::kAwaitingReset, D::kNotEnabled,
                 D::kIgnoredWhileBusy, D::kIgnoredLocked, D::kWriteLostAtPowerOff, D::kPowerUpLinesHigh,
                 D::kEnableBeforePowerUpReset})
    if (card.DiagnosticCount(kind)) names.push_back(sim::DiagnosticName(kind));
  return names;
}

uint32_t SlowestWriteMicros(sim::Chip chip) { return chip == sim::Chip::kAt90s4414 ? 20000 : 9000; }

// Both links on both chips: on the strict card the default link's identification gives up after its
// power cycle and goes on with the datasheet-timed link, saying so once; the datasheet-timed link programs
// it with its slowest write times and erases it; and either link works on the default card.
TEST(DatasheetTiming, EachLinkOnEachCard) {
  struct Case {
    bool strictCard, datasheetLink;
  };
  for (sim::Chip chip : {sim::Chip::kAt90s8515, sim::Chip::kAt90s4414}) {
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}, Case{false, true}}) {
      SCOPED_TRACE(testing::Message() << sim::ChipName(chip) << (c.strictCard ? " strict card" : " default card")
                                      << (c.datasheetLink ? ", datasheet-timed link" : ", default link"));
      const Geometry g = Of(chip);
      const bool fallsBack = c.strictCard && !c.datasheetLink;
      Rig rig(chip);
      std::vector<QString> notes;
      QObject::connect(rig.form.get(), &TMainForm::LinkNote, [&](const QString& n) { notes.push_back(n); });
      rig.Card().SetStrict(c.strictCard);
      DatasheetTiming = c.datasheetLink;
      const auto oldFlash = Pattern(g.flashBytes, 13, 1), oldEeprom = Pattern(g.eepromBytes, 5, 2);
      std::copy(oldFlash.begin(), oldFlash.end(), rig.Card().Flash().begin());
      std::copy(oldEeprom.begin(), oldEeprom.end(), rig.Card().Eeprom().begin());
      Bytes flash = Ranges({{0x0000, 0x000F}}, 1);
      flash[0x03] = 0x7F;
      Bytes internal = Ranges({{0x000, 0x007}}, 2);
      internal[0x01] = 0x80;
      rig.Load(rig.Flash(), flash);
      rig.Load(rig.Int(), internal);
      rig.form->ChkLock->setChecked(true);

      rig.Program();

      rig.ExpectPoweredDownAndIdle();
      EXPECT_TRUE(rig.Prompted().calls.empty()) << rig.Prompted().calls.back().text.toStdString();
      EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
      EXPECT_EQ(rig.form->chipidLabel->text(), g.identity);
      EXPECT_EQ(rig.Card().Flash(), Written(flash, g.flashBytes));
      EXPECT_EQ(rig.Card().Eeprom(), Written(internal, g.eepromBytes));
      EXPECT_EQ(rig.Card().LockBits(), 0);
      if (fallsBack) EXPECT_GT(rig.Card().DiagnosticCount(sim::Diagnostic::kSckEdgeMissed), 0u);
      EXPECT_EQ(notes.size(), fallsBack ? 1u : 0u);
      EXPECT_EQ(DatasheetTiming, c.datasheetLink) << "the fallback holds for its command, not the option";
      if (c.strictCard) {
        if (!fallsBack) EXPECT_EQ(Refused(rig.Card()), std::vector<std::string>{});
        // Each polled flash write waited out the slowest write time before the next one went.
        std::vector<uint64_t> writes;
        for (const TestPort::Frame& f : rig.port.frames)
          if ((f.bits & kOpMask) == kFlashWrite) writes.push_back(f.micros);
        ASSERT_EQ(writes.size(), flash.size());
        for (size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], SlowestWriteMicros(chip));
      }

      rig.Prompted().calls.clear();
      rig.Prompted().confirmAnswers.push_back(true);
      rig.Erase();
      rig.ExpectPoweredDownAndIdle();
      EXPECT_EQ(rig.form->StatusText(), "Chip erased...");
      EXPECT_EQ(rig.Prompted().Texts("error"), std::vector<QString>{});
      EXPECT_EQ(rig.Card().Flash(), std::vector<uint8_t>(g.flashBytes, 0xFF));
      EXPECT_EQ(rig.Card().Eeprom(), std::vector<uint8_t>(g.eepromBytes, 0xFF));
      EXPECT_EQ(rig.Card().LockBits(), sim::Card::kUnlocked);
      if (c.strictCard && !fallsBack) {
        EXPECT_EQ(Refused(rig.Card()), std::vector<std::string>{});
      }
      EXPECT_EQ(notes.size(), fallsBack ? 2u : 0u) << "said once per command, each falling back afresh";
    }
  }
  DatasheetTiming = false;
}

// In the window, a Program clicked before the card is in finds nothing; the strict card put in then
// is found by the next Program's own fallback, which the first one has not used up.
TEST(DatasheetTiming, EachCommandFallsBackAfresh) {
  Rig rig;
  rig.Card().SetStrict(true);
  rig.Card().Remove();
  rig.Load(rig.Int(), {{0, 0x11}});
  rig.Program();
  ASSERT_EQ(rig.form->StatusText(), "Programming error.");
  rig.Prompted().calls.clear();

  rig.Card().Insert();
  rig.Program();
  EXPECT_TRUE(rig.Prompted().calls.empty()) << rig.Prompted().calls.front().text.toStdString();
  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  EXPECT_EQ(rig.Card().Eeprom()[0], 0x11);
  EXPECT_FALSE(DatasheetTiming);
}

// The whole road once: the loader installed, the external EEPROM written through it, the loader erased,
// flash, internal EEPROM and lock bits, on a strict AT90S4414 (the slowest writes) with the 4 KB extent; the
// standard path, and fast programming with its shorter waits.
TEST(DatasheetTiming, ProgramsAllThreeImagesOnTheStrictCard) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast programming" : "standard");
    Rig rig(sim::Chip::kAt90s4414);
    rig.Card().SetStrict(true);
    DatasheetTiming = true;
    const Bytes flash = Fit(FlashImage(), 4096), internal = Fit(IntImage(), 256), external = Fit(ExtImage(), 4096);
    rig.Load(rig.Flash(), flash);
    rig.Load(rig.Int(), internal);
    rig.Load(rig.Ext(), external);
    rig.form->ProcessorBox->setCurrentIndex(1);
    rig.form->Fastprogramming1->setChecked(fast);

    rig.Program();

    EXPECT_TRUE(rig.Prompted().calls.empty()) << rig.Prompted().calls.back().text.toStdString();
    EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
    rig.ExpectPoweredDownAndIdle();
    EXPECT_EQ(rig.Card().Flash(), Written(flash, 4096));
    EXPECT_EQ(rig.Card().Eeprom(), Written(internal, 256));
    const auto ext = Written(external, 4096);
    EXPECT_TRUE(std::equal(ext.begin(), ext.end(), rig.Eeprom().Memory().begin()));
    EXPECT_EQ(rig.Card().LockBits(), 0);
    EXPECT_EQ(Refused(rig.Card()), std::vector<std::string>{});
    DatasheetTiming = false;
  }
}

}  // namespace
