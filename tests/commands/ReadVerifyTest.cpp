// Reading a card back into HEX files and verifying it against the images, on the simulated card:
// the commands, their dialogs, and the verify that Program can run after it writes.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>

#include "CommandsFixture.h"
#include "MemoryRegistry.h"
#include "ModalResult.h"
#include "ReadUnit.h"
#include "UsbWire.h"

namespace {

using Bytes = std::map<uint32_t, uint8_t>;
using Calls = std::vector<ScriptedPrompts::Call>;
const ScriptedPrompts::Call kBeep{"beep", ""};
ScriptedPrompts::Call ErrorBox(const QString& text) { return {"error", text}; }
const QString kEraseQuestion = "Reading the external EEPROM erases the controller's flash and EEPROM. Go on?";

// A little of everything a memory holds: 0x00, 0xFF inside the data, the blind-written values, the
// last address.
Bytes Sample(uint32_t size, uint8_t salt) {
  Bytes bytes;
  for (uint32_t a = 0; a < 40; ++a) bytes[a] = uint8_t(a * 37 + salt);
  bytes[3] = 0xFF;
  bytes[5] = 0x7F;
  bytes[6] = 0x80;
  bytes[7] = 0x00;
  bytes[size / 2 + 1] = salt;
  bytes[size - 1] = uint8_t(0x5A ^ salt);
  return bytes;
}

std::vector<uint8_t> Memory(const THexFile& image, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t a = 0; a < size; ++a) out[a] = image.ByteAt(int(a >> 8), int(a & 0xFF));
  return out;
}

std::vector<uint8_t> LoadSaved(const std::string& path, int32_t size) {
  THexFile image(size);
  image.LoadFromFile(path);
  EXPECT_EQ(image.BadChecksumCount(), 0);
  return Memory(image, size_t(size));
}

// The rig's link on the modeled USB adapter's wire while it lives, when `usb`; otherwise on the LPT port's.
struct OnWire {
  OnWire(Rig& rig, bool usb) : link(rig.form->Engine().Link()) {
    if (usb) wire = std::make_unique<UsbWire>(link, rig.slot.clock, rig.slot.port);
    link.UseWire(wire.get());
  }
  ~OnWire() { link.UseWire(nullptr); }
  TCardLink& link;
  std::unique_ptr<UsbWire> wire;
};
const char* WireName(bool usb) { return usb ? "usb" : "lpt"; }

// The card's memories made equal to the loaded images, without programming them.
void Seed(Rig& rig) {
  auto& flash = rig.Card().Flash();
  auto& eeprom = rig.Card().Eeprom();
  const auto ext = rig.Eeprom().Memory();
  for (size_t a = 0; a < flash.size(); ++a) flash[a] = rig.Flash()->ByteAt(int(a >> 8), int(a & 0xFF));
  for (size_t a = 0; a < eeprom.size(); ++a) eeprom[a] = rig.Int()->ByteAt(int(a >> 8), int(a & 0xFF));
  for (size_t a = 0; a < ext.size(); ++a) ext[a] = rig.Ext()->ByteAt(int(a >> 8), int(a & 0xFF));
}

class ReadCard : public ::testing::TestWithParam<sim::Chip> {};

// What Program wrote comes back from a read of all three memories, and each saved file loads
// back into the image it came from. The external EEPROM's read takes the loader, so the
// controller is erased afterwards.
TEST_P(ReadCard, AllThreeMemoriesEqualWhatWasProgrammed) {
  Rig rig(GetParam());
  const size_t flashSize = GetParam() == sim::Chip::kAt90s8515 ? 8192 : 4096;
  const size_t intSize = GetParam() == sim::Chip::kAt90s8515 ? 512 : 256;
  rig.Load(rig.Flash(), Sample(uint32_t(flashSize), 0x11));
  rig.Load(rig.Int(), Sample(uint32_t(intSize), 0x22));
  rig.Load(rig.Ext(), Sample(8192, 0x33));
  rig.form->ChkLock->setChecked(false);
  if (GetParam() == sim::Chip::kAt90s8515) {
    rig.Program();
    ASSERT_EQ(rig.form->StatusText(), "Device programmed.");
  } else {
    Seed(rig);  // the 8515 run covers Program; here the read alone
  }

  const TCardEngine::ReadFiles files{rig.Path("f.hex"), rig.Path("i.hex"), rig.Path("e.hex")};
  std::vector<QString> statuses;
  QObject::connect(rig.form.get(), &TMainForm::StatusTextChanged, [&](const QString& s) { statuses.push_back(s); });
  rig.form->Engine().ReadCard(files);

  EXPECT_EQ(rig.Prompted().calls, Calls{});
  EXPECT_EQ(rig.form->StatusText(), "Card read. Its flash and internal eeprom are now erased.");
  rig.ExpectPoweredDownAndIdle();
  EXPECT_EQ(LoadSaved(files.flash, int32_t(flashSize)), Memory(*rig.Flash(), flashSize));
  EXPECT_EQ(LoadSaved(files.intEeprom, int32_t(intSize)), Memory(*rig.Int(), intSize));
  EXPECT_EQ(LoadSaved(files.extEeprom, 8192), Memory(*rig.Ext(), 8192));
  // The flash and internal EEPROM are read before the loader goes in, and it is taken out again.
  EXPECT_LT(std::find(statuses.begin(), statuses.end(), "Reading internal eeprom..."),
            std::find(statuses.begin(), statuses.end(), "writing loader..."));
  EXPECT_TRUE(std::all_of(rig.Card().Flash().begin(), rig.Card().Flash().end(), [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(BothChips, ReadCard, ::testing::Values(sim::Chip::kAt90s8515, sim::Chip::kAt90s4414),
                         [](const ::testing::TestParamInfo<sim::Chip>& info) {
                           return std::string(sim::ChipName(info.param));
                         });

// Flash and internal EEPROM cost three instructions sent and one byte read per byte, clock on.
TEST(ReadCardCost, FlashAndInternalEepromTakeOneReadInstructionPerByte) {
  Rig rig;
  rig.Card().Flash()[0x1234] = 0xA5;
  const uint64_t before = rig.port.Accesses();
  const TCardEngine::ReadFiles files{rig.Path("f.hex"), rig.Path("i.hex"), {}};
  rig.form->Engine().ReadCard(files);
  EXPECT_EQ(rig.form->StatusText(), "Card read.");
  EXPECT_EQ(rig.port.Count(kOpMask, kFlashRead), 8192);
  EXPECT_EQ(rig.port.Count(kByteMask, kEepromRead), 512);
  EXPECT_LE(rig.port.Accesses() - before, (8192 + 512) * 230 + 100'000u);  // plus identification
  // Identification's Programming Enable, then one after each of the 32 + 2 pages (384 accesses
  // each, 0.65 % of the read): the card still in step.
  EXPECT_EQ(rig.port.Count(0xFFFF0000, 0xAC530000), 1 + 34);
  EXPECT_EQ(LoadSaved(files.flash, 8192)[0x1234], 0xA5);
}

// A card pulled out in the middle of the flash: Read saves nothing and fails, Verify names no
// differences; both say the card stopped answering.
TEST(PulledCard, ReadAndVerifySayTheCardStoppedAnswering) {
  for (const bool usb : {false, true})
    for (const bool verify : {false, true}) {
      SCOPED_TRACE(verify ? "verify" : "read");
      SCOPED_TRACE(WireName(usb));
      Rig rig;
      OnWire onWire(rig, usb);
      rig.Load(rig.Flash(), Sample(8192, 0x11));
      const auto flash = Memory(*rig.Flash(), 8192);
      std::copy(flash.begin(), flash.end(), rig.Card().Flash().begin());
      rig.slot.port.PullCardOutAfter(rig.slot.port.Accesses() + 1'000'000);  // about half the flash
      const TCardEngine::ReadFiles files{rig.Path("f.hex"), rig.Path("i.hex"), {}};
      const CommandResult result = verify ? rig.form->Engine().VerifyCard() : rig.form->Engine().ReadCard(files);
      EXPECT_EQ(result, CommandResult::kCardFailed);
      EXPECT_EQ(rig.Prompted().calls,
                (Calls{kBeep, ErrorBox("The card stopped answering; it may have been removed.")}));
      EXPECT_EQ(rig.form->StatusText(), verify ? "Verify failed." : "Read error.");
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(files.flash)));
      rig.ExpectPoweredDownAndIdle();
    }
}

// A card that misses one XTAL1 pulse reads every later byte shifted. Wherever in a frame the pulse
// goes missing, Read gives the card's bytes: a page after which the card is out of step is read again.
TEST(SlippingLink, ReadReadsThePageAgainAndGivesTheCardsBytes) {
  for (const bool usb : {false, true}) {
    SCOPED_TRACE(WireName(usb));
    Rig rig;
    OnWire onWire(rig, usb);
    rig.Load(rig.Int(), Sample(512, 0x22));
    const auto eeprom = Memory(*rig.Int(), 512);
    std::copy(eeprom.begin(), eeprom.end(), rig.Card().Eeprom().begin());
    // One frame's pulses (3 bytes sent, one read) from some way into the internal EEPROM's read.
    Rig probe;
    const uint64_t start = probe.slot.port.Pulses();
    probe.form->Engine().ReadCard({{}, probe.Path("i.hex"), {}});
    const uint64_t middle = start + (probe.slot.port.Pulses() - start) / 2;
    int reread = 0;
    for (uint64_t slip = middle; slip < middle + 70; ++slip) {
      SCOPED_TRACE(slip - middle);
      rig.Prompted().calls.clear();
      const std::string file = rig.Path("i" + std::to_string(slip - middle) + ".hex");
      const uint64_t pulsesBefore = rig.slot.port.Pulses();
      rig.slot.port.SlipXtal1After(pulsesBefore + (slip - start));
      const CommandResult result = rig.form->Engine().ReadCard({{}, file, {}});
      ASSERT_EQ(result, CommandResult::kSucceeded)
          << (rig.Prompted().calls.empty() ? "" : rig.Prompted().calls.back().text.toStdString());
      // A missed pulse that drops bit 2 of a read frame makes it a write (A0 00 0A 00 and the next frame's
      // first bit become C0 00 14 01): the card then holds other bytes than the image, and the read saw
      // them before or after; the card is put right for the next position.
      if (rig.Card().Eeprom() != eeprom) {
        std::copy(eeprom.begin(), eeprom.end(), rig.Card().Eeprom().begin());
        continue;
      }
      EXPECT_EQ(LoadSaved(file, 512), Memory(*rig.Int(), 512));
      reread += rig.slot.port.Pulses() - pulsesBefore > probe.slot.port.Pulses() - start + 1000;
    }
    EXPECT_GT(reread, 0) << "some of the missed pulses put the card out of step";
  }
}

// The window's command: the dialog, the erase question, a save dialog per memory in DataDir.
TEST(ReadCardCommand, DialogQuestionAndSaveDialogsComeBeforeTheCard) {
  Rig rig;
  const QString dataDir = rig.files.path();
  TMainFormTestAccess::DataDir(*rig.form) = dataDir;
  auto tick = [](bool flash, bool intEeprom, bool ext) {
    return [=](QDialog& d) {
      auto& form = dynamic_cast<TReadForm&>(d);
      form.flashCheck->setChecked(flash);
      form.intCheck->setChecked(intEeprom);
      form.extCheck->setChecked(ext);
      return int(mrOk);
    };
  };

  // Cancelled, the external EEPROM refused at the question, a save dialog cancelled: the card is
  // never touched.
  auto& p = rig.Prompted();
  p.modalAnswers.push_back([](QDialog& d) {
    auto& form = dynamic_cast<TReadForm&>(d);
    // Reading the external EEPROM erases the controller: it is never ticked unasked.
    EXPECT_TRUE(form.flashCheck->isChecked());
    EXPECT_TRUE(form.intCheck->isChecked());
    EXPECT_FALSE(form.extCheck->isChecked());
    return int(mrCancel);
  });
  rig.form->ReadCard1->trigger();
  p.modalAnswers.push_back(tick(true, false, true));
  p.confirmAnswers.push_back(false);
  rig.form->ReadCard1->trigger();
  p.modalAnswers.push_back(tick(true, true, false));
  p.saveAnswers.push_back(rig.files.filePath("f.hex"));
  p.saveAnswers.push_back(std::nullopt);
  rig.form->ReadCard1->trigger();
  EXPECT_EQ(rig.port.Accesses(), 0u);
  EXPECT_EQ(p.calls, (Calls{{"modal", "ReadForm"},
                            {"modal", "ReadForm"},
                            {"confirm", kEraseQuestion},
                            {"modal", "ReadForm"},
                            {"saveFile", dataDir},
                            {"saveFile", dataDir}}));
  ASSERT_EQ(p.saveRequests.size(), 2u);
  EXPECT_EQ(p.saveRequests[0].fileName, "flash.hex");
  EXPECT_EQ(p.saveRequests[1].fileName, "inteeprom.hex");

  // The internal EEPROM alone, read and saved.
  p.calls.clear();
  rig.Card().Eeprom()[0x1FF] = 0x42;
  p.modalAnswers.push_back(tick(false, true, false));
  p.saveAnswers.push_back(rig.files.filePath("i.hex"));
  rig.form->ReadCard1->trigger();
  EXPECT_EQ(p.calls, (Calls{{"modal", "ReadForm"}, {"saveFile", dataDir}}));
  EXPECT_EQ(rig.form->StatusText(), "Card read.");
  EXPECT_EQ(LoadSaved(rig.Path("i.hex"), 512)[0x1FF], 0x42);
  EXPECT_EQ(rig.port.Count(kOpMask, kFlashRead), 0);
  rig.ExpectPoweredDownAndIdle();
}

// A file that cannot be written, or one file given for two memories, is named in a box before the
// card is touched: reading the external EEPROM would erase the controller for nothing.
TEST(ReadCardCommand, AFileThatCannotBeWrittenIsRefusedBeforeTheCard) {
  const QString erased = "Card read. Its flash and internal eeprom are now erased.";
  const struct {
    const char* name;
    TCardEngine::ReadFiles files;
    QString error;  // contained in the box
  } cases[] = {
      {"missing folder", {"no/such/folder/f.hex", "i.hex", "e.hex"}, "no/such/folder/f.hex"},
      {"a folder", {"i.hex", ".", "e.hex"}, "it is a folder"},
      {"one file twice", {"f.hex", "sub/../f.hex", "e.hex"}, "is given for two memories"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    QDir(rig.files.path()).mkdir("sub");
    const auto path = [&](const std::string& name) { return name == "." ? rig.files.path().toStdString() : rig.Path(name); };
    rig.form->Engine().ReadCard({path(c.files.flash), path(c.files.intEeprom), path(c.files.extEeprom)});
    ASSERT_EQ(rig.Prompted().Texts("error").size(), 1u);
    EXPECT_TRUE(rig.Prompted().Texts("error")[0].contains(c.error)) << rig.Prompted().Texts("error")[0].toStdString();
    EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kBadInput);
    EXPECT_NE(rig.form->StatusText(), erased);
    EXPECT_EQ(rig.port.Accesses(), 0u);
    EXPECT_FALSE(QFileInfo::exists(rig.files.filePath("i.hex")));
    EXPECT_FALSE(QFileInfo::exists(rig.files.filePath("e.hex")));
  }
}

// The standard loader's read cannot see a missing 24C64: its bus reads as erased bytes. Read and
// verify of the external EEPROM fail as Program does, and nothing is saved.
TEST(ReadCardCommand, AMissingExternalEepromFailsReadAndVerify) {
  for (const bool usb : {false, true})
    for (const bool verify : {false, true}) {
      SCOPED_TRACE(verify ? "verify" : "read");
      SCOPED_TRACE(WireName(usb));
      Rig rig;
      OnWire onWire(rig, usb);
      rig.Eeprom().GetFaults().absent = true;
      const std::string saved = rig.Path("e.hex");
      if (verify) {
        rig.Load(rig.Ext(), {{0, 0xFF}});  // what an absent part would seem to hold
        rig.form->Engine().VerifyCard();
      } else {
        rig.form->Engine().ReadCard({{}, {}, saved});
      }
      EXPECT_EQ(rig.Prompted().calls, (Calls{kBeep, ErrorBox("External eeprom does not answer.")}));
      EXPECT_EQ(rig.form->StatusText(), verify ? "Verify failed." : "Read error.");
      EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kCardFailed);
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(saved)));
      rig.ExpectPoweredDownAndIdle();
    }
}

// A locked card is named at identification; nothing is read or saved.
TEST(ReadCardCommand, ALockedCardIsRefusedAtIdentification) {
  for (const bool usb : {false, true})
    for (const bool verify : {false, true}) {
      SCOPED_TRACE(WireName(usb));
      Rig rig;
      OnWire onWire(rig, usb);
      rig.Card().SetLockBits(0);
      rig.Load(rig.Flash(), {{0, 0x12}});
      if (verify)
        rig.form->Engine().VerifyCard();
      else
        rig.form->Engine().ReadCard({rig.Path("f.hex"), {}, {}});
      EXPECT_EQ(rig.Prompted().calls,
                (Calls{kBeep, ErrorBox("The card is locked: a locked card cannot be read or verified.")}));
      EXPECT_EQ(rig.form->StatusText(), verify ? "Verify failed." : "Read error.");
      EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kCardFailed);
      EXPECT_EQ(rig.port.Count(kOpMask, kFlashRead), 0);
      EXPECT_FALSE(QFileInfo::exists(rig.files.filePath("f.hex")));
      rig.ExpectPoweredDownAndIdle();
    }
}

// Verify passes on a card that holds the images, and on one byte changed in each memory names each
// memory and its first difference. The external EEPROM part is what Program writes: 16 blocks with
// the AT90S4414 selected.
TEST(VerifyCard, PassesOnAGoodCardAndNamesTheFirstDifferenceInEachMemory) {
  Rig rig;
  rig.Load(rig.Flash(), Sample(8192, 0x11));
  rig.Load(rig.Int(), Sample(512, 0x22));
  rig.Load(rig.Ext(), Sample(4096, 0x33));
  auto& p = rig.Prompted();

  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "good card" : "one byte changed in each memory");
    p.calls.clear();
    Seed(rig);
    if (!good) {
      rig.Card().Flash()[0x0101] = 0x00;  // a high byte: the odd address of word 0x80
      rig.Card().Eeprom()[0x01FF] ^= 0x01;
      rig.Eeprom().Memory()[0x0FFF] = 0xFF;
      rig.Eeprom().Memory()[0x1000] = 0x00;  // beyond what Program writes with 16 blocks
    }
    rig.form->ProcessorBox->setCurrentIndex(1);
    p.confirmAnswers.push_back(true);
    rig.form->VerifyCard1->trigger();

    if (good) {
      EXPECT_EQ(p.calls, (Calls{{"confirm", kEraseQuestion}}));
      EXPECT_EQ(rig.form->StatusText(), "Card verified. Its flash and internal eeprom are now erased.");
      EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kSucceeded);
    } else {
      EXPECT_EQ(p.calls, (Calls{{"confirm", kEraseQuestion},
                                kBeep,
                                ErrorBox("Verify failed.\n"
                                         "flash: 1 byte differs\n0x0101: expected FF, found 00\n"
                                         "internal eeprom: 1 byte differs\n0x01FF: expected 78, found 79\n"
                                         "external eeprom: 1 byte differs\n0x0FFF: expected 69, found FF")}));
      EXPECT_EQ(rig.form->StatusText(), "Verify failed.");
    }
    rig.ExpectPoweredDownAndIdle();
    EXPECT_EQ(rig.Card().Flash()[0], 0xFF) << "the loader is erased again";
  }
}

// More than eight differences: the count, and the first eight.
TEST(VerifyCard, ReportsTheCountAndTheFirstEightDifferences) {
  Rig rig;
  rig.Load(rig.Int(), {{0x10, 0x01}});
  for (int a = 0; a < 12; ++a) rig.Card().Eeprom()[0x100 + a] = 0x00;
  rig.Card().Eeprom()[0x10] = 0x01;
  rig.form->VerifyCard1->trigger();
  ASSERT_EQ(rig.Prompted().Texts("error").size(), 1u);
  const QStringList lines = rig.Prompted().Texts("error")[0].split('\n');
  ASSERT_EQ(lines.size(), 10);
  EXPECT_EQ(lines[1], "internal eeprom: 12 bytes differ");
  EXPECT_EQ(lines[2], "0x0100: expected FF, found 00");
  EXPECT_EQ(lines[9], "0x0107: expected FF, found 00");
  EXPECT_EQ(rig.port.Count(kOpMask, kFlashRead), 0) << "only the loaded images are verified";
}

TEST(VerifyCard, NothingLoadedOrTheQuestionRefusedLeavesTheCardAlone) {
  Rig rig;
  rig.form->VerifyCard1->trigger();
  EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kBadInput);
  rig.Load(rig.Ext(), {{0, 0x01}});
  rig.form->VerifyCard1->trigger();
  EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kCancelled);
  EXPECT_EQ(rig.Prompted().calls, (Calls{kBeep, {"information", "Nothing to do..."}, {"confirm", kEraseQuestion}}));
  EXPECT_EQ(rig.port.Accesses(), 0u);
}

// The write-protected 24C64 takes every write command and keeps nothing. Program with verify
// after programming catches it before the flash is written; without, it says "Device programmed."
// as it always did.
TEST(VerifyAfterProgramming, CatchesAWriteProtectedExternalEeprom) {
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "verify on" : "verify off");
    Rig rig;
    rig.Eeprom().GetFaults().writeProtected = true;
    rig.form->ChkLock->setChecked(false);
    rig.form->ProcessorBox->setCurrentIndex(1);  // 16 blocks, half the time
    rig.form->Verifyafterprogramming1->setChecked(verify);
    rig.Load(rig.Ext(), Sample(4096, 0x33));
    rig.Load(rig.Flash(), {{0, 0x12}});
    rig.Program();
    if (verify) {
      ASSERT_EQ(rig.Prompted().Texts("error").size(), 1u);
      EXPECT_TRUE(rig.Prompted()
                      .Texts("error")[0]
                      .startsWith("Verify failed.\nexternal eeprom: 41 bytes differ\n0x0000: expected 33, found FF\n"))
          << rig.Prompted().Texts("error")[0].toStdString();
      EXPECT_EQ(rig.form->StatusText(), "Programming error.");
      // Nothing after the failed step: the erase before the loader, the loader's own and the fast loader's,
      // whose page compares read the external EEPROM back.
      EXPECT_EQ(rig.port.Count(kChipEraseMask, kChipErase), 3);
      EXPECT_NE(rig.Card().Flash()[0], 0x12);
    } else {
      EXPECT_EQ(rig.Prompted().calls, Calls{});
      EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
    }
    rig.ExpectPoweredDownAndIdle();
  }
}

// The flash writes 0x7F and the internal EEPROM 0x7F and 0x80 blind; a byte that does not take
// them passes the writers, and only the verify catches it.
TEST(VerifyAfterProgramming, CatchesBlindWrittenBytesThatDidNotTake) {
  const struct {
    sim::Memory memory;
    uint32_t address;
    uint8_t value;
    QString error;
  } cases[] = {
      {sim::Memory::kFlash, 0x0011, 0x7F, "Verify failed.\nflash: 1 byte differs\n0x0011: expected 7F, found FF"},
      {sim::Memory::kEeprom, 0x0101, 0x80,
       "Verify failed.\ninternal eeprom: 1 byte differs\n0x0101: expected 80, found FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    for (const bool verify : {true, false}) {
      Rig rig;
      rig.form->ChkLock->setChecked(false);
      rig.form->Verifyafterprogramming1->setChecked(verify);
      rig.Card().AddStuckByte(c.memory, c.address);
      rig.Load(c.memory == sim::Memory::kFlash ? rig.Flash() : rig.Int(), {{c.address, c.value}});
      rig.Program();
      EXPECT_EQ(rig.form->StatusText(), verify ? "Programming error." : "Device programmed.");
      EXPECT_EQ(rig.Prompted().calls, verify ? (Calls{kBeep, ErrorBox(c.error)}) : Calls{});
      rig.ExpectPoweredDownAndIdle();
    }
  }
}

// With verify on, a good card programs as before, with one more read of each byte after its
// writer; the lock bits follow the verify.
TEST(VerifyAfterProgramming, AGoodCardProgramsWithOneMoreReadPerByte) {
  int flashReads[2] = {}, eepromReads[2] = {};
  for (const bool verify : {false, true}) {
    Rig rig;
    rig.form->Verifyafterprogramming1->setChecked(verify);
    rig.Load(rig.Flash(), {{0, 0x12}, {1, 0x34}});
    rig.Load(rig.Int(), {{0, 0x56}});
    rig.Program();
    EXPECT_EQ(rig.Prompted().calls, Calls{});
    EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
    EXPECT_EQ(rig.Card().LockBits(), 0);
    flashReads[verify] = rig.port.Count(kOpMask, kFlashRead);
    eepromReads[verify] = rig.port.Count(kByteMask, kEepromRead);
  }
  EXPECT_EQ(flashReads[1] - flashReads[0], 8192);
  EXPECT_EQ(eepromReads[1] - eepromReads[0], 512);
}

// The item starts ticked; a click is kept in the registry and the next window starts with it.
TEST(VerifyAfterProgramming, IsCheckableOnByDefaultAndRemembered) {
  MemoryRegistry registry;
  for (const bool expected : {true, false, true}) {
    Rig rig;
    rig.services.registry = &registry;
    rig.form = std::make_unique<TMainForm>(rig.services);
    QAction* item = rig.form->Verifyafterprogramming1;
    EXPECT_TRUE(item->isCheckable());
    EXPECT_EQ(item->isChecked(), expected);
    item->trigger();
    EXPECT_TRUE(rig.Prompted().calls.empty());
  }
}

}  // namespace
