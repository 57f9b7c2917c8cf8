// Program says "Device programmed." only when the card got what was asked: the checks at its end, images
// the card cannot hold, a locked card, and a port that fails under a command.
#include <QComboBox>
#include <algorithm>
#include <iterator>

#include "CommandsFixture.h"

namespace {

using Bytes = std::map<uint32_t, uint8_t>;
using Calls = std::vector<ScriptedPrompts::Call>;
const ScriptedPrompts::Call kBeep{"beep", ""};
ScriptedPrompts::Call ErrorBox(const QString& text) { return {"error", text}; }

constexpr uint32_t kEnable = 0xAC530000;
constexpr uint32_t kSignatureReads[] = {0x30000000, 0x30000100, 0x30000200};

bool WriterFrame(uint32_t f) {
  return (f & kOpMask) == kFlashWrite || (f & kOpMask) == kFlashRead || (f & kByteMask) == kEepromWrite ||
         (f & kByteMask) == kEepromRead;
}

// The frames after the writers' last one.
std::vector<uint32_t> FramesAfterTheWriters(const std::vector<TestPort::Frame>& frames) {
  size_t from = 0;
  for (size_t i = 0; i < frames.size(); ++i)
    if (WriterFrame(frames[i].bits)) from = i + 1;
  std::vector<uint32_t> out;
  for (size_t i = from; i < frames.size(); ++i) out.push_back(frames[i].bits);
  return out;
}

TEST(EndChecks, ProgramConfirmsTheLockBitsOrThatTheCardStillAnswers) {
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "lock bits" : "no lock bits");
    Rig rig;
    rig.form->ChkLock->setChecked(lock);
    rig.Load(rig.Int(), {{0, 0x11}});
    rig.Program();

    EXPECT_EQ(rig.Prompted().calls, Calls{});
    EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
    rig.ExpectPoweredDownAndIdle();
    // The verify's read ends its page with a Programming Enable that must echo at once.
    const auto after = FramesAfterTheWriters(rig.port.frames);
    if (lock) {
      EXPECT_EQ(after, (std::vector<uint32_t>{kEnable, kLock, kEnable, kSignatureReads[0], kSignatureReads[1],
                                              kSignatureReads[2]}));
      // Write Lock Bits' 120 ms, then a reset pulse (160 ms) before the Programming Enable.
      const auto& frames = rig.port.frames;
      const auto lockFrame =
          std::find_if(frames.begin(), frames.end(), [](const TestPort::Frame& f) { return f.bits == kLock; });
      ASSERT_NE(lockFrame, frames.end());
      EXPECT_GE(std::next(lockFrame)->micros - lockFrame->micros, 280'000u);
      EXPECT_EQ(rig.Card().LockBits(), 0);
    } else {
      EXPECT_EQ(after, (std::vector<uint32_t>{kEnable, kEnable}));
    }
  }
}

// An empty slot reads MISO's pull: 0xFF pulled up, 0x00 pulled down. A card pulled while the remaining
// image bytes equal that passes every read-back poll; without verify after programming only the end
// check sees it gone.
TEST(EndChecks, ACardPulledUnnoticedByThePollsOrALockThatDidNotTakeFailsTheProgram) {
  struct Case {
    const char* name;
    bool lock;
    bool misoPullUp;
    bool flash;  // else the internal EEPROM
    Bytes image;
    uint32_t pullAtFrame;  // the card is pulled once this write has gone out; 0: never
    const char* box;
  };
  Bytes flashToZeros{{0, 0x12}, {1, 0x34}};
  for (uint32_t a = 2; a < 0x40; ++a) flashToZeros[a] = 0x00;
  const char* const kGone = "The card stopped answering; it may have been removed.";
  const Case cases[] = {
      {"internal EEPROM, pulled up", false, true, false, {{0, 0x11}}, 0xC00001FF, kGone},
      {"flash, pulled down", false, false, true, flashToZeros, 0x40000100, kGone},
      {"internal EEPROM, pulled up, lock bits", true, true, false, {{0, 0x11}}, 0xC00001FF, kGone},
      // Only LB1 took (lock mode 2): the signature still reads, so the lock is not confirmed.
      {"lock mode 2", true, true, false, {{0, 0x11}}, 0, "The lock bits were not programmed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.form->Verifyafterprogramming1->setChecked(false);
    rig.Card().SetMisoPull(c.misoPullUp);
    rig.form->ChkLock->setChecked(c.lock);
    rig.Load(c.flash ? rig.Flash() : rig.Int(), c.image);
    bool lockSent = false;
    rig.port.onFrame = [&](uint32_t frame) {
      if (frame == c.pullAtFrame) rig.Card().Remove();
      if (c.pullAtFrame == 0 && lockSent) rig.Card().SetLockBits(sim::Card::kLb2);
      lockSent = lockSent || frame == kLock;
    };
    rig.Program();

    EXPECT_EQ(rig.Prompted().calls, (Calls{kBeep, ErrorBox(c.box)}));
    EXPECT_EQ(rig.form->StatusText(), "Programming error.");
    rig.ExpectPoweredDownAndIdle();
    EXPECT_EQ(lockSent, c.lock);
  }
}

// Before anything is erased or written, a byte other than 0xFF that the card (or, for the external
// EEPROM, the processor selection) cannot hold refuses the images.
TEST(ImagesFit, DataBeyondTheCardRefusesTheProgramBeforeItErases) {
  struct Case {
    const char* name;
    sim::Chip chip;
    bool select4414;
    Bytes flash, internal, external;  // empty: not loaded; loaded in this order as image1.hex, image2.hex, ...
    const char* box;                  // nullptr: it fits and is programmed
  };
  constexpr auto k8515 = sim::Chip::kAt90s8515;
  constexpr auto k4414 = sim::Chip::kAt90s4414;
  const Case cases[] = {
      {"flash",
       k4414,
       false,
       {{0, 0x12}, {0x1000, 0x34}, {0x1FFF, 0x56}},
       {},
       {},
       "The flash image \"image1.hex\" has data at 0x1000, beyond the AT90S4414's 4096 bytes."},
      {"internal EEPROM",
       k4414,
       false,
       {},
       {{0x10, 0x01}, {0x1FF, 0x02}},
       {},
       "The internal eeprom image \"image1.hex\" has data at 0x01FF, beyond the AT90S4414's 256 bytes."},
      // The selection, not the chip, sizes the external EEPROM.
      {"external EEPROM",
       k8515,
       true,
       {},
       {},
       {{0, 0x01}, {0x1000, 0x00}},
       "The external eeprom image \"image1.hex\" has data at 0x1000, beyond the 4096 bytes written with "
       "AT90S4414 selected."},
      {"every image that does not fit, in one box",
       k4414,
       false,
       {{0x1FFE, 0x00}},
       {{0x100, 0x7F}},
       {{0x1FFF, 0x5A}},
       "The flash image \"image1.hex\" has data at 0x1FFE, beyond the AT90S4414's 4096 bytes.\n"
       "The internal eeprom image \"image2.hex\" has data at 0x0100, beyond the AT90S4414's 256 bytes."},
      {"0xFF beyond the chip", k4414, false, {{0, 0x12}, {0x1000, 0xFF}}, {{0xFF, 0x34}, {0x100, 0xFF}}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.chip);
    rig.form->ChkLock->setChecked(false);
    if (c.select4414) rig.form->ProcessorBox->setCurrentIndex(1);
    if (!c.flash.empty()) rig.Load(rig.Flash(), c.flash);
    if (!c.internal.empty()) rig.Load(rig.Int(), c.internal);
    if (!c.external.empty()) rig.Load(rig.Ext(), c.external);
    rig.Program();

    rig.ExpectPoweredDownAndIdle();
    if (!c.box) {
      EXPECT_EQ(rig.Prompted().calls, Calls{});
      EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
      EXPECT_EQ(rig.Card().Flash()[0], 0x12);
      EXPECT_EQ(rig.Card().Eeprom()[0xFF], 0x34);
      continue;
    }
    EXPECT_EQ(rig.Prompted().calls, (Calls{kBeep, ErrorBox(c.box)}));
    EXPECT_EQ(rig.form->StatusText(), "Programming error.");
    EXPECT_EQ(rig.port.Count(kChipEraseMask, kChipErase), 0);
    EXPECT_EQ(rig.port.Count(kOpMask, kFlashWrite) + rig.port.Count(kByteMask, kEepromWrite), 0);
  }
}

// Lock mode 3 hides the signature behind 00 01 02; Program names the locked card, and Erase unlocks it.
TEST(LockedCard, ProgramSaysSoAndEraseUnlocksIt) {
  Rig rig;
  rig.Card().SetLockBits(0);
  rig.Load(rig.Flash(), {{0, 0x12}});
  rig.Program();
  EXPECT_EQ(rig.Prompted().calls, (Calls{kBeep, ErrorBox("The card is locked. Erase it before programming it.")}));
  EXPECT_EQ(rig.form->StatusText(), "Programming error.");
  EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kCardFailed);
  EXPECT_EQ(rig.port.Count(kChipEraseMask, kChipErase), 0);
  rig.ExpectPoweredDownAndIdle();

  // The results a caller branches on, whatever the status texts say.
  rig.Prompted().confirmAnswers = {false};
  rig.Erase();
  EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kCancelled);
  EXPECT_EQ(rig.Card().LockBits(), 0);

  rig.Prompted().calls.clear();
  rig.Prompted().confirmAnswers = {true};
  rig.Erase();
  EXPECT_EQ(rig.form->StatusText(), "Chip erased...");
  EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kSucceeded);
  EXPECT_EQ(rig.Card().LockBits(), sim::Card::kUnlocked);

  rig.Prompted().calls.clear();
  rig.Program();
  EXPECT_EQ(rig.Prompted().calls, Calls{});
  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kSucceeded);
  EXPECT_EQ(rig.Card().LockBits(), 0);
}

// The port failing under a command (ppdev raises on every access once the adapter is unplugged): one box
// that names the port and the reason, shown once the window is idle again; when the cleanup could not
// power the card down either, the box says so, and that error goes no further.
TEST(PortFailure, OneBoxNamesThePortTheReasonAndAPossiblyPoweredCard) {
  struct Case {
    const char* name;
    bool erase;
    bool forGood;  // else one access fails and the cleanup powers the card down
    // Arms the failure: `failAt(n)` makes access n, or every access from n on, raise.
    std::function<void(Rig&, std::function<void(uint64_t)> failAt)> arm;
    const char* status;
  };
  const auto duringTheFlash = [](Rig& r, std::function<void(uint64_t)> failAt) {
    r.Load(r.Flash(), {{0, 0x12}, {1, 0x34}, {2, 0x56}});
    r.port.onFrame = [&r, failAt](uint32_t frame) {
      if (frame == 0x48000034) failAt(r.port.Accesses() + 10);
    };
  };
  const Case cases[] = {
      {"Program, identifying", false, true,
       [](Rig& r, std::function<void(uint64_t)> failAt) {
         r.Load(r.Int(), {{0, 0x11}});
         r.port.onFrame = [&r, failAt](uint32_t frame) {
           if (frame == kEnable) failAt(r.port.Accesses() + 1);
         };
       },
       "Programming error."},
      {"Program, writing the flash", false, true, duringTheFlash, "Programming error."},
      {"Program, through the card loader", false, true,
       [](Rig& r, std::function<void(uint64_t)> failAt) {
         r.Load(r.Ext(), {{0, 0x5A}});
         r.form->ProcessorBox->setCurrentIndex(1);
         QObject::connect(r.form->extBar, &QProgressBar::valueChanged, r.form.get(), [&r, failAt](int block) {
           if (block == 1) failAt(r.port.Accesses() + 1000);
         });
       },
       "Programming error."},
      {"Erase, erasing", true, true,
       [](Rig& r, std::function<void(uint64_t)> failAt) {
         r.port.onFrame = [&r, failAt](uint32_t frame) {
           if ((frame & kChipEraseMask) == kChipErase) failAt(r.port.Accesses() + 1);
         };
       },
       "Erasing chip..."},
      {"Program, one access fails", false, false, duringTheFlash, "Programming error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arm(rig, [&rig, forGood = c.forGood](uint64_t n) {
      if (forGood)
        rig.port.failFrom = n;
      else
        rig.port.failAt = n;
    });
    rig.Prompted().confirmAnswers = {true};
    bool idleAtTheBox = false;
    rig.prompts.onCall = [&](const ScriptedPrompts::Call& call) {
      if (call.kind == "error")
        idleAtTheBox = rig.ControlsEnabled() == 1 && QApplication::overrideCursor() == nullptr &&
                       rig.form->flashBar->value() == 0 && rig.form->extBar->value() == 0;
    };
    if (c.erase)
      rig.Erase();
    else
      rig.Program();

    Calls expected;
    if (c.erase) expected.push_back({"confirm", "Do you really want to erase\nflash and EEPROM memory?"});
    expected.push_back(kBeep);
    expected.push_back(ErrorBox(c.forGood ? "The LPT port SIM at 0x0378 failed: Port access failed.\n"
                                            "The card may still be powered; take it out of the programmer."
                                          : "The LPT port SIM at 0x0378 failed: Port access failed."));
    EXPECT_EQ(rig.Prompted().calls, expected);
    EXPECT_TRUE(idleAtTheBox);
    EXPECT_EQ(rig.form->StatusText(), c.status);
    EXPECT_EQ(rig.form->LastResult(), TMainForm::CommandResult::kPortFailed);
    EXPECT_TRUE(rig.form->initBar->isHidden());
    // The port went with the card powered: nothing could take the supply away.
    EXPECT_EQ(rig.Card().Powered(), c.forGood);
  }
}

}  // namespace
