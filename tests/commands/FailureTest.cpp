// Program and Erase when something goes wrong, each through a fault of the simulated card or its port,
// and the busy state: cursor, controls, a close asked for while a command runs.
#include <QWindow>
#include <memory>
#include <optional>

#include "CommandsFixture.h"
#include "UsbWire.h"

namespace {

using Calls = std::vector<ScriptedPrompts::Call>;
const ScriptedPrompts::Call kBeep{"beep", ""};
ScriptedPrompts::Call ErrorBox(const char* text) { return {"error", text}; }

const std::map<uint32_t, uint8_t> kFlashImage = {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}, {4, 0x9A}, {5, 0xBC}};
const std::map<uint32_t, uint8_t> kIntImage = {{0, 0x21}, {1, 0x43}, {2, 0x65}, {3, 0x87}};
const std::map<uint32_t, uint8_t> kExtImage = {{0, 0x5A}, {0x1FF, 0xA5}};

// The card misses one XTAL1 pulse, `after` pulses into the loader's reply to the write of `address`: the
// reply's start pulse holds MISO high for two cycles, the loader's ready before each byte far longer.
// Returns the number of the missed pulse, 0 until it is known.
std::shared_ptr<uint64_t> SlipInReply(Rig& r, int address, int after) {
  struct Watch {
    int replies = 0;
    int high = 0;
    std::shared_ptr<uint64_t> missed = std::make_shared<uint64_t>(0);
  };
  auto w = std::make_shared<Watch>();
  r.port.onPulse = [&r, address, after, w] {
    if (!(r.port.Lines() & 0x10)) {  // RESET low: no loader runs
      w->high = 0;
      return;
    }
    if (r.Card().Miso()) {
      ++w->high;
      return;
    }
    if (w->high > 0 && w->high <= 2 && w->replies++ == address) {
      *w->missed = r.slot.port.Pulses() + after + 1;
      r.slot.port.SlipXtal1After(*w->missed - 1);
    }
    w->high = 0;
  };
  return w->missed;
}

struct Failure {
  const char* name;
  std::function<void(Rig&)> fault;
  bool flash, internal, external;
  Calls prompts;
  // What the card must not have received: frames under the mask equal to the value.
  uint32_t unsentMask, unsent;
  // On a wire that looks at a page's read-backs at once, the bytes after the failed one in its page are
  // written before the check finds it.
  bool writtenBeforeTheCheck = false;
};
void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

class ProgramFailure : public ::testing::TestWithParam<Failure> {};

// Each fault on the LPT port, and on the modeled USB adapter's wire, which looks at the card's answers a
// page or several loader bytes at a time: each is found, with the same message.
void ExpectReportedOnce(const Failure& f, bool usb) {
  Rig rig;
  // The modeled wire takes the port's access time over, so it is made for the USB case alone.
  std::optional<UsbWire> wire;
  if (usb) rig.form->Engine().Link().UseWire(&wire.emplace(rig.form->Engine().Link(), rig.slot.clock, rig.slot.port));
  if (f.flash) rig.Load(rig.Flash(), kFlashImage);
  if (f.internal) rig.Load(rig.Int(), kIntImage);
  if (f.external) rig.Load(rig.Ext(), kExtImage);
  f.fault(rig);

  rig.Program();

  EXPECT_EQ(rig.Prompted().calls, f.prompts);
  EXPECT_EQ(rig.form->StatusText(), "Programming error.");
  rig.ExpectPoweredDownAndIdle();
  if (!usb || !f.writtenBeforeTheCheck) {
    EXPECT_EQ(rig.port.Count(f.unsentMask, f.unsent), 0);
  }
  EXPECT_EQ(rig.port.Count(kLockMask, kLock), 0);
  rig.form->Engine().Link().UseWire(nullptr);
}

TEST_P(ProgramFailure, ReportsOnceSkipsTheRestAndPowersDown) { ExpectReportedOnce(GetParam(), false); }
TEST_P(ProgramFailure, OnAWireThatAnswersAtAFlush) { ExpectReportedOnce(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramFailure,
    ::testing::Values(Failure{"NoCard",
                              [](Rig& r) { r.Card().Remove(); },
                              true,
                              true,
                              false,
                              {kBeep, ErrorBox(kEmptySlotText.c_str())},
                              0xFF000000,
                              0x30000000},
                      Failure{"UnknownSignature",
                              [](Rig& r) {
                                r.Card().SetSignature({0x1E, 0x91, 0x01});
                              },
                              true,
                              true,
                              false,
                              {kBeep, ErrorBox("Unknown processor ID")},
                              kChipEraseMask,
                              kChipErase},
                      Failure{"FlashByteNeverTakesItsValue",
                              [](Rig& r) { r.Card().AddStuckByte(sim::Memory::kFlash, 3); },
                              true,
                              true,
                              false,
                              {kBeep, ErrorBox("Error programming device.")},
                              kByteMask,
                              kEepromWrite},
                      Failure{"EepromByteNeverTakesItsValue",
                              [](Rig& r) { r.Card().AddStuckByte(sim::Memory::kEeprom, 2); },
                              false,
                              true,
                              false,
                              {kBeep, ErrorBox("Error programming internal eeprom.")},
                              0xFFFFFF00,
                              0xC0000300,
                              true},
                      // Lock mode 2 (lock bit 1 programmed, "lock 04" in a card file): read as ever, every
                      // write ignored; only the internal EEPROM is written, so no chip erase clears it.
                      Failure{"LockBitsForbidProgramming",
                              [](Rig& r) { r.Card().SetLockBits(sim::Card::kLb2); },
                              false,
                              true,
                              false,
                              {kBeep, ErrorBox("Error programming internal eeprom.\nThe card took none of the bytes, "
                                               "as a card whose lock bits forbid programming does (it can still be "
                                               "read): erase it first, which clears the lock bits.")},
                              0xFFFFFF00,
                              0xC0000100},
                      // The loader waits for the acknowledge of a write cycle that never comes; the PC gives up.
                      Failure{"CardWithoutEeprom",
                              [](Rig& r) { r.Eeprom().GetFaults().absent = true; },
                              true,
                              false,
                              true,
                              {kBeep, ErrorBox("External eeprom does not answer.")},
                              0xFFFFFFFF,
                              0x40000012},
                      // One XTAL1 pulse missed just after the start pulse of the reply to 0x01FF: the
                      // loader's 1 bits reach MISO on the PC's sample with no cycle to spare.
                      Failure{"XtalPulseMissedInAnEcho",
                              [](Rig& r) { SlipInReply(r, 0x1FF, 2); },
                              false,
                              true,
                              true,
                              {kBeep, ErrorBox("External eeprom link error at 0x01FF: the card echoed 65 for A5.")},
                              kByteMask,
                              kEepromWrite},
                      Failure{"CardPulledOutDuringTheExternalEeprom",
                              [](Rig& r) {
                                QObject::connect(r.form->extBar, &QProgressBar::valueChanged, r.form.get(),
                                                 [&r](int block) {
                                                   if (block == 3) r.Card().Remove();
                                                 });
                              },
                              false,
                              true,
                              true,
                              {kBeep, ErrorBox("External eeprom does not answer.")},
                              kByteMask,
                              kEepromWrite}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST(ProgramFailures, StuckBytesArePolled5000Times) {
  for (auto memory : {sim::Memory::kFlash, sim::Memory::kEeprom}) {
    Rig rig;
    const bool flash = memory == sim::Memory::kFlash;
    rig.Load(flash ? rig.Flash() : rig.Int(), {{0, 0x12}, {1, 0x34}});
    rig.Card().AddStuckByte(memory, 1);
    rig.Program();
    EXPECT_EQ(flash ? rig.port.Count(0xFFFFFF00, 0x28000000) : rig.port.Count(0xFFFFFF00, 0xA0000100), 5000);
    EXPECT_EQ(flash ? rig.Card().Flash()[0] : rig.Card().Eeprom()[0], 0x12) << "bytes before it stay written";
  }
}

TEST(ProgramFailures, CardPulledOutKeepsTheBlocksWrittenBeforeIt) {
  Rig rig;
  rig.Load(rig.Ext(), kExtImage);
  rig.form->ProcessorBox->setCurrentIndex(1);
  QObject::connect(rig.form->extBar, &QProgressBar::valueChanged, rig.form.get(), [&rig](int block) {
    if (block == 3) rig.Card().Remove();
  });
  rig.Program();
  EXPECT_EQ(rig.Eeprom().Memory()[0], 0x5A);
  EXPECT_EQ(rig.Eeprom().Memory()[0x1FF], 0xA5);
  EXPECT_EQ(rig.Eeprom().Memory()[0x300], 0xFF);
}

// A missed XTAL1 pulse: in the loader's reply the echo comes too late for the PC's sample and the
// write stops at that byte (the byte itself reached the card whole); later in the handshake or the next
// byte's receive the loader's own counting has a cycle of room and the write goes on.
TEST(ProgramFailures, AMissedXtalPulseStopsTheWriteWhereTheEchoDiffers) {
  const struct {
    const char* name;
    int after;
    Calls prompts;
    QString status;
    uint8_t at124;
  } cases[] = {
      {"in the echo",
       2,
       {kBeep, ErrorBox("External eeprom link error at 0x0123: the card echoed 1D for 2D.")},
       "Programming error.",
       0xFF},
      {"after the echo", 170, {}, "Device programmed.", 0x3C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Load(rig.Ext(), {{0x122, 0x11}, {0x123, 0x2D}, {0x124, 0x3C}});
    rig.form->ProcessorBox->setCurrentIndex(1);  // 4 KB of external EEPROM: half the time
    const auto missed = SlipInReply(rig, 0x123, c.after);
    rig.Program();
    ASSERT_NE(*missed, 0u);
    EXPECT_GT(rig.slot.port.Pulses(), *missed);
    EXPECT_EQ(rig.Prompted().calls, c.prompts);
    EXPECT_EQ(rig.form->StatusText(), c.status);
    EXPECT_EQ(rig.Eeprom().Memory()[0x122], 0x11);
    EXPECT_EQ(rig.Eeprom().Memory()[0x123], 0x2D);
    EXPECT_EQ(rig.Eeprom().Memory()[0x124], c.at124);
    rig.ExpectPoweredDownAndIdle();
  }
}

// Six XTAL1 pulses missed inside the address low byte of the write to 0x123: the loader samples its
// bits late and writes the right data byte elsewhere, and its reply, the data byte, echoes right. The
// byte ends six pulses late, which stops the write there.
TEST(ProgramFailures, AnAddressByteTakenOutOfStepStopsTheWrite) {
  Rig rig;
  rig.Load(rig.Ext(), {{0x122, 0x11}, {0x123, 0x2D}, {0x124, 0x3C}});
  rig.form->ProcessorBox->setCurrentIndex(1);
  struct Watch {
    int replies = 0, high = 0, readies = 0, missed = 0;
    uint64_t replyEnd = 0;
    bool misoBefore = false;
  };
  auto w = std::make_shared<Watch>();
  rig.port.onPulse = [&rig, w] {
    const bool miso = rig.Card().Miso();
    const bool rose = miso && !w->misoBefore;
    w->misoBefore = miso;
    if (!(rig.port.Lines() & 0x10)) return;
    if (w->replyEnd == 0) {
      // The reply to the write of 0x122 begins with a start pulse of two cycles; 157 pulses read it.
      if (miso) {
        ++w->high;
      } else {
        if (w->high > 0 && w->high <= 2 && w->replies++ == 0x122) w->replyEnd = rig.slot.port.Pulses() + 157;
        w->high = 0;
      }
      return;
    }
    if (rig.slot.port.Pulses() <= w->replyEnd) return;
    if (rose) ++w->readies;  // command, address high, address low
    if (w->readies == 3 && w->missed < 6) {
      rig.slot.port.SlipXtal1After(rig.slot.port.Pulses());  // the next pulse
      ++w->missed;
    }
  };
  rig.Program();
  EXPECT_EQ(w->missed, 6);
  EXPECT_EQ(rig.Prompted().calls,
            (Calls{kBeep, ErrorBox("External eeprom link error at 0x0123: the card took the address low byte out of "
                                   "step (slipped clock edges); what was written there is in doubt. Program the card "
                                   "again.")}));
  EXPECT_EQ(rig.form->StatusText(), "Programming error.");
  rig.ExpectPoweredDownAndIdle();
}

TEST(ProgramCommand, NothingToDoTouchesNeitherCardNorWindow) {
  Rig rig;
  ASSERT_TRUE(rig.form->ChkLock->isChecked());
  rig.form->SetStatusText("before");
  rig.Program();
  EXPECT_EQ(rig.Prompted().calls, (Calls{kBeep, {"information", "Nothing to do..."}}));
  EXPECT_EQ(rig.port.Accesses(), 0u);
  EXPECT_EQ(rig.form->StatusText(), "before");
  EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kBadInput);
  EXPECT_EQ(rig.ControlsEnabled(), 1);
}

TEST(ProgramCommand, WithoutImagesFromStartUpTouchesNothing) {
  Rig rig;
  auto*& flash = Rig::A::flashHex(*rig.form);
  delete flash;
  flash = nullptr;
  rig.Program();
  EXPECT_EQ(rig.Prompted().calls, (Calls{kBeep, ErrorBox("The memory images were not created at start-up.")}));
  EXPECT_EQ(rig.port.Accesses(), 0u);
}

// An error that leaves the command reaches the handlers' error box only after the cleanup. (A port
// error is the command's own to report: see PortFailure.)
TEST(ProgramCommand, AnErrorLeavingItIsShownAfterTheCardIsDownAndTheBarsAreReset) {
  Rig rig;
  // An image smaller than the chip's flash: reading past its end raises.
  auto*& flash = Rig::A::flashHex(*rig.form);
  delete flash;
  flash = new THexFile(4096);
  rig.Load(flash, {{0, 0x12}, {0xFFF, 0x34}});
  bool checked = false;
  rig.prompts.onCall = [&](const ScriptedPrompts::Call& call) {
    if (call.kind != "error") return;
    rig.ExpectPoweredDownAndIdle();
    checked = true;
  };
  rig.Program();
  EXPECT_TRUE(checked);
  EXPECT_EQ(rig.Prompted().calls, (Calls{ErrorBox("Address out of range!")}));
  EXPECT_EQ(rig.form->StatusText(), "Programming flash...") << "the last text set stays";
}

TEST(ProgramCommand, IsBusyWithTheWaitCursorAndRestoresTheCursorBefore) {
  for (const bool ownCursor : {false, true}) {
    Rig rig;
    if (ownCursor) QApplication::setOverrideCursor(Qt::CrossCursor);
    rig.Load(rig.Int(), kIntImage);
    int busyControls = -2;
    Qt::CursorShape busyCursor = Qt::ArrowCursor;
    rig.DuringCommand([&] {
      busyControls = rig.ControlsEnabled();
      busyCursor = QApplication::overrideCursor()->shape();
    });
    rig.Program();
    EXPECT_EQ(busyControls, 0) << "every control disabled";
    EXPECT_EQ(busyCursor, Qt::WaitCursor);
    EXPECT_EQ(rig.ControlsEnabled(), 1);
    if (ownCursor) {
      ASSERT_NE(QApplication::overrideCursor(), nullptr);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
      EXPECT_EQ(Rig::A::SavedCursor(*rig.form), Qt::CrossCursor);
      QApplication::restoreOverrideCursor();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// The close box (Alt+F4 comes the same way, from the window system) and Exit, while Program runs: the
// command runs to its end with the card powered down, and only then does the window close.
TEST(ProgramCommand, ACloseWhileItRunsWaitsForTheCleanup) {
  const std::pair<const char*, std::function<void(TMainForm&)>> ways[] = {
      {"close box", [](TMainForm& f) { f.windowHandle()->close(); }},
      {"Exit", [](TMainForm& f) { f.Exit1->trigger(); }},
  };
  for (const auto& [way, close] : ways) {
    SCOPED_TRACE(way);
    Rig rig;
    rig.form->show();
    rig.Load(rig.Flash(), kFlashImage);
    bool openAfterClose = false;
    rig.DuringCommand([&] {
      close(*rig.form);
      openAfterClose = rig.form->isVisible();
    });
    rig.Program();
    EXPECT_TRUE(openAfterClose);
    EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
    EXPECT_EQ(rig.Card().Flash()[5], 0xBC);
    rig.ExpectPoweredDownAndIdle();
    QCoreApplication::processEvents();
    EXPECT_FALSE(rig.form->isVisible()) << "closed once the command ended";
  }
}

TEST(EraseCommand, ErasesAfterYes) {
  Rig rig;
  rig.Card().Flash()[0] = 0x12;
  rig.Card().Eeprom()[1] = 0x34;
  rig.Card().SetLockBits(0);
  rig.Prompted().confirmAnswers = {true};
  BarWatch flashBar(rig.form->flashBar);
  rig.Erase();
  EXPECT_EQ(rig.Prompted().calls, (Calls{{"confirm", "Do you really want to erase\nflash and EEPROM memory?"}}));
  EXPECT_EQ(rig.form->StatusText(), "Chip erased...");
  EXPECT_EQ(rig.Card().Flash()[0], 0xFF);
  EXPECT_EQ(rig.Card().Eeprom()[1], 0xFF);
  EXPECT_EQ(rig.Card().LockBits(), sim::Card::kUnlocked);
  EXPECT_EQ(rig.port.Count(0xFF000000, 0x30000000), 0) << "no signature read";
  EXPECT_EQ(flashBar.highest, 0);
  rig.ExpectPoweredDownAndIdle();
}

TEST(EraseCommand, AnsweredNoTouchesNothing) {
  Rig rig;
  rig.form->SetStatusText("before");
  rig.Erase();
  EXPECT_EQ(rig.Prompted().calls, (Calls{{"confirm", "Do you really want to erase\nflash and EEPROM memory?"}}));
  EXPECT_EQ(rig.port.Accesses(), 0u);
  EXPECT_EQ(rig.form->StatusText(), "before");
}

TEST(EraseCommand, FailuresKeepTheStatusAndPowerDown) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> fault;
    ScriptedPrompts::Call box;
  };
  const Case cases[] = {
      {"no card", [](Rig& r) { r.Card().Remove(); }, ErrorBox(kEmptySlotText.c_str())},
      // The erase instruction goes out, then the card is gone.
      {"card gone after the erase",
       [](Rig& r) {
         r.port.onFrame = [&r](uint32_t frame) {
           if ((frame & kChipEraseMask) == kChipErase) r.Card().Remove();
         };
       },
       ErrorBox(kEmptySlotText.c_str())},
      // A port error is caught by the command itself: its box names the port.
      {"port error",
       [](Rig& r) {
         r.port.onFrame = [&r](uint32_t frame) {
           if ((frame & 0xFFFF0000) == 0xAC530000) r.port.failAt = r.port.Accesses() + 5;
         };
       },
       ErrorBox("The LPT port SIM at 0x0378 failed: Port access failed.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.fault(rig);
    rig.Prompted().confirmAnswers = {true};
    rig.Erase();
    const Calls expected{{"confirm", "Do you really want to erase\nflash and EEPROM memory?"}, kBeep, c.box};
    EXPECT_EQ(rig.Prompted().calls, expected);
    EXPECT_EQ(rig.form->StatusText(), "Erasing chip...");
    rig.ExpectPoweredDownAndIdle();
  }
}

}  // namespace
