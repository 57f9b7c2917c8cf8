// What the window starts with and keeps from run to run: verify after programming on by default and
// before the lock bits, the last selections, and each memory's recent files.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>

#include "../commands/CommandsFixture.h"
#include "../shell_startup/StartupFixture.h"
#include "OpenDialog.h"
#include "Registry.h"

namespace {

using A = TMainFormTestAccess;
using Calls = std::vector<ScriptedPrompts::Call>;
using Slot = TMainForm::ImageSlot;

const std::string kKey = "Software\\Tamrick";

// The value under one root key, or "<none>".
QString StoredUnder(RegistryStore& store, RegRoot root, const QString& name) {
  TRegistry reg(&store, root);
  if (!reg.OpenKeyReadOnly(QString::fromStdString(kKey)) || !reg.ValueExists(name)) return "<none>";
  return reg.ReadString(name);
}

// Where the window keeps it.
QString Stored(RegistryStore& store, const QString& name) { return StoredUnder(store, HKEY_CURRENT_USER, name); }

TEST(VerifyAfterProgramming, OnUnlessTheUserTurnedItOff) {
  const struct {
    const char* name;
    std::function<void(MemoryRegistry&)> store;
    bool ticked;
  } cases[] = {
      {"nothing stored", [](MemoryRegistry&) {}, true},
      {"key without the value", [](MemoryRegistry& r) { r.AddKey(HKEY_LOCAL_MACHINE, kKey); }, true},
      {"turned off", [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, kKey, "VerifyAfterProgramming", "0"); },
       false},
      {"turned on", [](MemoryRegistry& r) { r.SetText(HKEY_LOCAL_MACHINE, kKey, "VerifyAfterProgramming", "1"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRegistry registry;
    c.store(registry);
    const QString before = Stored(registry, "VerifyAfterProgramming");
    Rig rig;
    rig.services.registry = &registry;
    rig.form = std::make_unique<TMainForm>(rig.services);
    EXPECT_EQ(rig.form->Verifyafterprogramming1->isChecked(), c.ticked);
    EXPECT_EQ(rig.form->Engine().Link().VerifyAfterProgramming, c.ticked);
    EXPECT_EQ(Stored(registry, "VerifyAfterProgramming"), before);  // a start writes nothing
    EXPECT_TRUE(rig.Prompted().calls.empty());
  }
}

// System | Datasheet timing: the remembered tick, or -SLOWCLK for the run without storing it; the
// tick is the link's timing, and a click is remembered.
TEST(DatasheetTimingItem, TickedByTheRegistryOrTheCommandLineAndRemembered) {
  const struct {
    const char* name;
    const char* stored;  // null: nothing
    bool commandLine;
    bool ticked;
  } cases[] = {
      {"nothing stored", nullptr, false, false},
      {"turned on", "1", false, true},
      {"-SLOWCLK", nullptr, true, true},
      {"turned off, -SLOWCLK", "0", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRegistry registry;
    if (c.stored) registry.SetText(HKEY_LOCAL_MACHINE, kKey, "DatasheetTiming", c.stored);
    const QString before = Stored(registry, "DatasheetTiming");
    Rig rig;
    rig.services.registry = &registry;
    DatasheetTiming = c.commandLine;
    rig.form = std::make_unique<TMainForm>(rig.services);
    EXPECT_EQ(rig.form->Datasheettiming1->isChecked(), c.ticked);
    EXPECT_EQ(DatasheetTiming, c.ticked);
    EXPECT_EQ(Stored(registry, "DatasheetTiming"), before);  // a start writes nothing

    rig.form->Datasheettiming1->trigger();
    EXPECT_EQ(DatasheetTiming, !c.ticked);
    EXPECT_EQ(Stored(registry, "DatasheetTiming"), c.ticked ? "0" : "1");
    EXPECT_TRUE(rig.Prompted().calls.empty());
    DatasheetTiming = false;
  }
}

// With the window's defaults (verify on, Lockbits ticked) every byte is read back before the lock bits
// go out; a card that fails the read-back is left unlocked, so it can still be read and looked into.
TEST(VerifyAfterProgramming, ReadsBackBeforeTheLockBitsAndLocksOnlyAGoodCard) {
  const struct {
    const char* name;
    std::function<void(Rig&)> fault;
    QString box;  // empty: programmed
  } cases[] = {
      {"a good card", [](Rig&) {}, ""},
      // 0x7F is written blind: only the read-back finds that it did not take.
      {"a flash byte that does not take", [](Rig& rig) { rig.Card().AddStuckByte(sim::Memory::kFlash, 0x0011); },
       "Verify failed.\nflash: 1 byte differs\n0x0011: expected 7F, found FF"},
      // Pulled once the rest of the internal EEPROM equals MISO's pull: every write poll passes, and the
      // read-back finds an empty slot, not 512 differing bytes.
      {"the card pulled during the internal EEPROM",
       [](Rig& rig) {
         rig.Card().SetMisoPull(true);
         rig.port.onFrame = [&rig](uint32_t frame) {
           if (frame == 0xC00001FF) rig.Card().Remove();
         };
       },
       "The card stopped answering; it may have been removed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.form->Verifyafterprogramming1->isChecked());
    ASSERT_TRUE(rig.form->ChkLock->isChecked());
    rig.Load(rig.Flash(), {{0x10, 0x12}, {0x11, 0x7F}});
    rig.Load(rig.Int(), {{0x000, 0x11}});
    c.fault(rig);
    rig.Program();

    const bool good = c.box.isEmpty();
    EXPECT_EQ(rig.form->StatusText(), good ? "Device programmed." : "Programming error.");
    EXPECT_EQ(rig.Prompted().calls, good ? Calls{} : (Calls{{"beep", ""}, {"error", c.box}}));
    EXPECT_EQ(rig.Card().LockBits() != sim::Card::kUnlocked, good);
    size_t lock = rig.port.frames.size(), lastRead = 0;
    int flashReads = 0;
    for (size_t i = 0; i < rig.port.frames.size(); ++i) {
      const uint32_t bits = rig.port.frames[i].bits;
      if ((bits & kLockMask) == kLock && lock == rig.port.frames.size()) lock = i;
      const bool flashRead = (bits & kOpMask) == kFlashRead;
      flashReads += flashRead;
      if (flashRead || (bits & kByteMask) == kEepromRead) lastRead = i;
    }
    EXPECT_EQ(lock < rig.port.frames.size(), good);
    if (good) {
      EXPECT_LT(lastRead, lock) << "the lock bits went out before the read-back ended";
      EXPECT_GE(flashReads, 8192);  // the whole flash, besides the writer's polls
    }
    rig.ExpectPoweredDownAndIdle();
  }
}

TEST(LockbitsBox, ItsTipSaysALockedCardCannotBeReadOrVerified) {
  Rig rig;
  const QString tip = rig.form->ChkLock->toolTip();
  EXPECT_TRUE(tip.contains("last step")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("can no longer be read or verified")) << tip.toStdString();
}

// Two ports on the machine; the selections are kept in the store in memory.
class RememberedSettings : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    AddPort(0, 0x378);
    AddPort(1, 0x278);
  }
};

TEST_F(RememberedSettings, ThePicksComeBackAtTheNextStartAndAVanishedPortFallsBackQuietly) {
  {
    TMainForm& f = Start();
    // The first start: the form's own defaults.
    EXPECT_EQ(f.PortBox->currentText(), "0x0378");
    EXPECT_EQ(f.ProcessorBox->currentIndex(), 0);
    EXPECT_EQ(f.EepromBox->currentIndex(), 0);
    EXPECT_TRUE(f.ChkLock->isChecked());
    EXPECT_EQ(Stored(registry, "Port"), "<none>");  // nothing is written until something is picked

    f.PortBox->setCurrentIndex(1);
    emit f.PortBox->activated(1);
    f.ProcessorBox->setCurrentIndex(1);
    f.ChkLock->setChecked(false);
    form.reset();
  }
  {
    TMainForm& f = Start();
    EXPECT_EQ(f.PortBox->currentText(), "0x0278");
    EXPECT_EQ(A::BaseAddr(f), 0x278);
    EXPECT_EQ(f.ProcessorBox->currentText(), "AT90S4414");
    EXPECT_EQ(f.Engine().Link().ProcessorIndex, 1);
    EXPECT_FALSE(f.ChkLock->isChecked());
    EXPECT_FALSE(f.Engine().Link().LockBits);
    form.reset();
  }
  // The second port is gone (an adapter taken out): the first port, and no box.
  ASSERT_TRUE(QDir(parports.filePath("parport1")).removeRecursively());
  TMainForm& f = Start();
  EXPECT_EQ(Entries(f.PortBox), QStringList{"0x0378"});
  EXPECT_EQ(f.PortBox->currentIndex(), 0);
  EXPECT_EQ(A::BaseAddr(f), 0x378);
  EXPECT_EQ(f.ProcessorBox->currentText(), "AT90S4414");
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(RememberedSettings, WhatCannotBeUsedIsLeftAndWhatCannotBeKeptIsToldOnce) {
  registry.SetText(HKEY_LOCAL_MACHINE, kKey, "Port", "0x03BC");
  registry.SetText(HKEY_LOCAL_MACHINE, kKey, "Processor", "ATmega8");
  registry.SetText(HKEY_LOCAL_MACHINE, kKey, "Lockbits", "maybe");
  registry.SetDword(HKEY_LOCAL_MACHINE, kKey, "EepromType", 1);
  registry.SetDword(HKEY_LOCAL_MACHINE, kKey, "RecentFlash1", 1);
  registry.writeProtected = true;  // a user who may not change the store
  TMainForm& f = Start();
  EXPECT_EQ(f.PortBox->currentIndex(), 0);
  EXPECT_EQ(f.ProcessorBox->currentIndex(), 0);
  EXPECT_TRUE(f.ChkLock->isChecked());
  const QString notKept =
      "\nThe recent files and the last port, processor and Lockbits settings are not kept for the next start.";
  // Two values of the wrong type, one box.
  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", "Invalid data type for 'EepromType'" + notKept}}));

  prompts.calls.clear();
  f.PortBox->setCurrentIndex(1);
  emit f.PortBox->activated(1);
  f.ChkLock->setChecked(false);
  f.ProcessorBox->setCurrentIndex(1);
  EXPECT_TRUE(prompts.calls.empty()) << "told at start-up already";
  EXPECT_EQ(A::BaseAddr(f), 0x278);  // the picks hold for the run

  form.reset();
  registry.writeProtected = false;
  registry.SetText(HKEY_LOCAL_MACHINE, kKey, "EepromType", "2464/2465");
  registry.SetText(HKEY_LOCAL_MACHINE, kKey, "RecentFlash1", "");
  registry.writeProtected = true;
  prompts.calls.clear();
  TMainForm& g = Start();
  EXPECT_TRUE(prompts.calls.empty());
  g.ChkLock->setChecked(false);
  g.ChkLock->setChecked(true);
  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", "Failed to set data for 'Lockbits'" + notKept}}));
}

// A standard user of today's Windows may not write HKEY_LOCAL_MACHINE: every setting goes to the
// user's key, without a box, and what an earlier version left under the machine's key still counts
// until the user's key has its own.
TEST_F(RememberedSettings, AStandardUserKeepsThemUnderTheUsersKeyAndTheMachinesOldValuesStillCount) {
  for (const auto& [name, text] : {std::pair{"Port", "0x0278"}, {"Processor", "AT90S4414"}, {"Lockbits", "0"},
                                   {"DataDir", "/srv/old"}, {"FastProgramming", "1"}})
    registry.SetText(HKEY_LOCAL_MACHINE, kKey, name, text);
  registry.machineWriteProtected = true;
  {
    TMainForm& f = Start();
    EXPECT_EQ(f.PortBox->currentText(), "0x0278");
    EXPECT_EQ(f.ProcessorBox->currentText(), "AT90S4414");
    EXPECT_FALSE(f.ChkLock->isChecked());
    EXPECT_EQ(A::DataDir(f), "/srv/old");
    EXPECT_TRUE(f.Fastprogramming1->isChecked());

    f.PortBox->setCurrentIndex(0);
    emit f.PortBox->activated(0);
    f.ChkLock->setChecked(true);
    f.Fastprogramming1->trigger();
    prompts.directoryAnswers.push_back("/home/op/hex");
    f.Datadirectory1->trigger();
    EXPECT_EQ(prompts.calls, (Calls{{"chooseDirectory", "/srv/old"}})) << "no write failed";
    form.reset();
  }
  for (const auto& [name, text] :
       {std::pair{"Port", "0x0378"}, {"Lockbits", "1"}, {"FastProgramming", "0"}, {"DataDir", "/home/op/hex"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Stored(registry, name), text);
  }
  EXPECT_EQ(Stored(registry, "Processor"), "<none>") << "an unchanged pick is not copied over";
  EXPECT_EQ(StoredUnder(registry, HKEY_LOCAL_MACHINE, "Port"), "0x0278") << "the machine's key is left as it was";

  prompts.calls.clear();
  TMainForm& f = Start();
  EXPECT_EQ(f.PortBox->currentText(), "0x0378");
  EXPECT_EQ(f.ProcessorBox->currentText(), "AT90S4414");
  EXPECT_TRUE(f.ChkLock->isChecked());
  EXPECT_FALSE(f.Fastprogramming1->isChecked());
  EXPECT_EQ(A::DataDir(f), "/home/op/hex");
  EXPECT_TRUE(prompts.calls.empty());
}

// A window on the simulated card whose store is kept in memory across its restarts.
struct RecentFiles : ::testing::Test {
  MemoryRegistry registry;
  Rig rig;
  ScriptedPrompts& prompts = rig.prompts;

  void SetUp() override { Restart(); }
  TMainForm& Form() { return *rig.form; }
  void Restart() {
    rig.form.reset();
    rig.services.registry = &registry;
    rig.form = std::make_unique<TMainForm>(rig.services);
    rig.form->show();
  }
  QString Write(const QString& name, const QByteArray& text) {
    const QString path = rig.files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  }
  QString Valid(const QString& name, uint8_t value = 0xAB) { return Write(name, HexText({{0x10, value}}).toLatin1()); }
  void LoadFlash(const QString& file) {
    prompts.fileAnswers = {file};
    Form().LoadFlash1->trigger();
  }
  // The menu as it shows when opened: each item's text and tip.
  QStringList Menu() {
    emit Form().Recentfiles1->aboutToShow();
    QStringList items;
    for (QAction* a : Form().Recentfiles1->actions()) {
      const QString tip = a->toolTip() == QString(a->text()).remove('&') ? QString() : " | " + a->toolTip();
      items << (a->isSeparator() ? "[" + a->text() + "]" : a->text() + tip);
    }
    return items;
  }
  QAction* Item(const QString& file) {
    emit Form().Recentfiles1->aboutToShow();
    for (QAction* a : Form().Recentfiles1->actions())
      if (!a->isSeparator() && a->toolTip() == file) return a;
    ADD_FAILURE() << "no item for " << file.toStdString();
    return nullptr;
  }
};

TEST_F(RecentFiles, TheLatestFiveOfEachMemoryFirstOnceEachAndKeptAcrossRuns) {
  EXPECT_FALSE(Form().Recentfiles1->menuAction()->isEnabled());
  QStringList files;
  for (const char* name : {"a.hex", "b.hex", "c.hex", "d.hex", "e.hex", "f.hex", "g.hex"}) {
    files << Valid(name);
    LoadFlash(files.back());
  }
  EXPECT_EQ(Form().RecentFiles(Slot::kFlash), (QStringList{files[6], files[5], files[4], files[3], files[2]}));
  LoadFlash(files[3]);                     // again: to the top, not twice
  LoadFlash(Write("bad.hex", ":10zz\n"));  // a file that did not load is no recent file
  EXPECT_EQ(Form().RecentFiles(Slot::kFlash), (QStringList{files[3], files[6], files[5], files[4], files[2]}));

  // Each memory has its own list; two files of one name are told apart by their folders.
  QDir(rig.files.path()).mkdir("other");
  const QString otherG = Valid("other/g.hex");
  for (const QString& file : {files[6], otherG}) {
    prompts.fileAnswers = {file};
    Form().Load1->trigger();
  }
  EXPECT_TRUE(Form().RecentFiles(Slot::kInt).isEmpty());
  EXPECT_TRUE(Form().Recentfiles1->menuAction()->isEnabled());
  const QString folder = QDir::toNativeSeparators(rig.files.path());
  const QStringList menu = {"[Flash]",
                            "d.hex | " + files[3],
                            "g.hex | " + files[6],
                            "f.hex | " + files[5],
                            "e.hex | " + files[4],
                            "c.hex | " + files[2],
                            "[Ext. eeprom]",
                            "g.hex  (" + folder + "/other) | " + otherG,
                            "g.hex  (" + folder + ") | " + files[6],
                            "[]",
                            "&Clear recent files"};
  EXPECT_EQ(Menu(), menu);
  EXPECT_EQ(prompts.Texts("error").size(), 1u);  // the bad file's

  Restart();
  EXPECT_EQ(Menu(), menu);
  EXPECT_EQ(Form().LbFlash->text(), "");  // the lists come back, no image does
}

TEST_F(RecentFiles, AnItemLoadsAsTheOpenDialogDoes) {
  const QString good = Valid("good.hex", 0x5A);
  const QString noted = Write("noted.hex", ":0100000055AB\n:00000001FF\n");  // a wrong checksum
  const QString spoilt = Valid("spoilt.hex");
  for (const QString& file : {good, noted, spoilt}) LoadFlash(file);
  const QString dialogNote = Form().StatusText();  // what the dialog's load of "noted.hex" said
  ASSERT_EQ(dialogNote, "");                       // after the clean "spoilt.hex"
  Write("spoilt.hex", ":10zz\n");
  prompts.calls.clear();
  A::DataDir(Form()) = "/srv/cards";
  Form().OpenDialog->InitialDir = "/srv/cards";

  Item(good)->trigger();
  EXPECT_TRUE(rig.Flash()->Loaded());
  EXPECT_EQ(rig.Flash()->ByteAt(0, 0x10), 0x5A);
  EXPECT_EQ(Form().LbFlash->text(), good);
  EXPECT_EQ(Form().RecentFiles(Slot::kFlash).first(), good);

  Item(noted)->trigger();
  EXPECT_EQ(Form().StatusText(), "noted.hex: 1 record with a wrong checksum, loaded as written.");

  Item(spoilt)->trigger();  // the dialog's error, the image and its file text emptied; the item stays
  ASSERT_EQ(prompts.Texts("error").size(), 1u);
  EXPECT_TRUE(prompts.Texts("error")[0].startsWith("Line 1 is not a valid Intel HEX record"));
  EXPECT_FALSE(rig.Flash()->Loaded());
  EXPECT_EQ(Form().LbFlash->text(), "");
  EXPECT_TRUE(Form().RecentFiles(Slot::kFlash).contains(spoilt));

  EXPECT_TRUE(prompts.Texts("openFile").empty());
  EXPECT_EQ(A::DataDir(Form()), "/srv/cards");  // a recent file does not move the data directory
  EXPECT_EQ(Form().OpenDialog->InitialDir, "/srv/cards");
}

TEST_F(RecentFiles, AFileThatIsGoneIsTakenOffWithABoxAndTheImageStays) {
  const QString kept = Valid("kept.hex", 0x11);
  const QString gone = Valid("gone.hex", 0x22);
  LoadFlash(gone);
  LoadFlash(kept);
  ASSERT_TRUE(QFile::remove(gone));
  prompts.calls.clear();
  Item(gone)->trigger();
  EXPECT_EQ(
      prompts.calls,
      (Calls{{"beep", ""}, {"error", "\"" + gone + "\" is no longer there: it was taken off the recent files."}}));
  EXPECT_EQ(Form().RecentFiles(Slot::kFlash), QStringList{kept});
  EXPECT_EQ(rig.Flash()->ByteAt(0, 0x10), 0x11);
  EXPECT_EQ(Form().LbFlash->text(), kept);
  Restart();
  EXPECT_EQ(Form().RecentFiles(Slot::kFlash), QStringList{kept});
}

TEST_F(RecentFiles, ClearRecentEmptiesEveryListForGood) {
  LoadFlash(Valid("f.hex"));
  prompts.fileAnswers = {Valid("i.hex")};
  Form().LoadInternaleeprom1->trigger();
  Menu();
  Form().Clearrecent1->trigger();
  for (Slot slot : {Slot::kFlash, Slot::kInt, Slot::kExt}) EXPECT_TRUE(Form().RecentFiles(slot).isEmpty());
  EXPECT_FALSE(Form().Recentfiles1->menuAction()->isEnabled());
  EXPECT_TRUE(rig.Flash()->Loaded());  // the images stay
  Restart();
  EXPECT_FALSE(Form().Recentfiles1->menuAction()->isEnabled());
  EXPECT_EQ(Stored(registry, "RecentFlash1"), "");
}

}  // namespace
