// The flash and internal EEPROM writers' instructions as the card receives them.
#include "CommandsFixture.h"

namespace {

// The writers' frames, between the Programming Enable before them and the one of the check that ends
// Program: each write as its four bytes, each run of polls of one address as "poll" and the read's
// first three bytes.
std::vector<std::string> WriterFrames(const std::vector<TestPort::Frame>& frames) {
  const auto enable = [](const TestPort::Frame& f) { return (f.bits & 0xFFFF0000) == 0xAC530000; };
  size_t from = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint32_t op = frames[i].bits & kOpMask;
    if (op == kFlashWrite || (frames[i].bits & kByteMask) == kEepromWrite) break;
    if (enable(frames[i])) from = i + 1;
  }
  size_t to = from;
  while (to < frames.size() && !enable(frames[to])) ++to;
  std::vector<std::string> out;
  char text[32];
  for (size_t i = from; i < to; ++i) {
    const uint32_t f = frames[i].bits;
    if ((f & kByteMask) == 0xAC000000 || (f & kByteMask) == 0x30000000) continue;  // lock bits, signature
    if ((f & kOpMask) == kFlashRead || (f & kByteMask) == kEepromRead) {
      std::snprintf(text, sizeof text, "poll %06X", f >> 8);
      if (!out.empty() && out.back() == text) continue;
    } else {
      std::snprintf(text, sizeof text, "%08X", f);
    }
    out.push_back(text);
  }
  return out;
}

// Virtual time from the frame to the next one.
uint64_t GapAfter(const std::vector<TestPort::Frame>& frames, uint32_t bits) {
  for (size_t i = 0; i + 1 < frames.size(); ++i)
    if (frames[i].bits == bits) return frames[i + 1].micros - frames[i].micros;
  ADD_FAILURE() << "no frame " << std::hex << bits;
  return 0;
}

TEST(Writers, FlashSkips0xFFWritesByWordAndTrusts0x7FAfter40Ms) {
  Rig rig;
  rig.form->Verifyafterprogramming1->setChecked(false);  // the writers' own frames, without the read-back
  rig.Load(rig.Flash(), {{0, 0x12}, {1, 0xFF}, {2, 0x34}, {3, 0x56}, {6, 0x7F}, {7, 0x01}, {512, 0x9A}});
  rig.form->ChkLock->setChecked(false);
  rig.Program();

  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  EXPECT_EQ(WriterFrames(rig.port.frames),
            (std::vector<std::string>{"40000012", "poll 200000", "40000134", "poll 200001", "48000156", "poll 280001",
                                      "4000037F", "48000301", "poll 280003", "4001009A", "poll 200100"}));
  EXPECT_GE(GapAfter(rig.port.frames, 0x4000037F), 40000u);
  EXPECT_EQ(rig.Card().Flash()[7], 0x01);
  EXPECT_EQ(rig.Card().Flash()[512], 0x9A);
}

TEST(Writers, FlashImageOfOnly0xFFSendsNothingButRunsTheBar) {
  Rig rig;
  rig.form->Verifyafterprogramming1->setChecked(false);  // the writers' own frames, without the read-back
  rig.Load(rig.Flash(), {{0x100, 0xFF}});
  BarWatch bar(rig.form->flashBar);
  rig.Program();

  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  EXPECT_EQ(rig.port.Count(kOpMask, kFlashWrite) + rig.port.Count(kOpMask, kFlashRead), 0);
  EXPECT_EQ(bar.highest, 32);
}

TEST(Writers, InternalEepromWritesEveryByteAndTrusts0x7FAnd0x80After40Ms) {
  Rig rig;
  rig.form->Verifyafterprogramming1->setChecked(false);  // the writers' own frames, without the read-back
  rig.Load(rig.Int(), {{0, 0x11}, {1, 0x80}, {2, 0x7F}, {0x1FF, 0x22}});
  rig.form->ChkLock->setChecked(false);
  rig.Program();

  EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  const auto frames = WriterFrames(rig.port.frames);
  ASSERT_GE(frames.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 6),
            (std::vector<std::string>{"C0000011", "poll A00000", "C0000180", "C000027F", "C00003FF", "poll A00003"}));
  EXPECT_EQ(std::vector<std::string>(frames.end() - 2, frames.end()),
            (std::vector<std::string>{"C001FF22", "poll A001FF"}));
  EXPECT_EQ(rig.port.Count(kByteMask, kEepromWrite), 512);
  EXPECT_GE(GapAfter(rig.port.frames, 0xC0000180), 40000u);
  EXPECT_GE(GapAfter(rig.port.frames, 0xC000027F), 40000u);
  EXPECT_EQ(rig.Card().Eeprom()[0x1FF], 0x22);
  EXPECT_EQ(rig.Card().LockBits(), sim::Card::kUnlocked);
}

}  // namespace
