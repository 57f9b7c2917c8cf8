// The fast loader on the simulated card, driven through the port as fast programming drives it: its byte link
// cycle by cycle against the PC's counts, the page commands on the 24C64 (one page write, bounded acknowledge
// polling, a read-back, the compare), a missing, never-ready or write-protected 24C64 in its replies, and the
// bus never fought.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Card.h"
#include "CardPc.h"
#include "LoaderImage.h"
#include "VirtualPort.h"
#include "avr/AvrController.h"
#include "i2c/Eeprom24C64.h"

namespace {

using loadertest::CardPc;
using sim::Diagnostic;
using sim::TraceEvent;
using sim::TraceKind;

constexpr uint8_t kRead = 1, kWrite = 2, kPageWrite = 3, kPageCompare = 4;
constexpr uint8_t kAlreadyHeld = 0x40, kNoEeprom = 0x80;
constexpr uint64_t kPulseBudget = 20'000'000;

std::vector<uint8_t> Bytes(int count, int seed) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(seed + i * 37));
  return bytes;
}

// The two sums the compare command takes after the count.
std::vector<uint8_t> Sums(const std::vector<uint8_t>& bytes) {
  uint16_t s1 = 0, s2 = 0;
  for (uint8_t b : bytes) {
    s1 = static_cast<uint16_t>(s1 + b);
    s2 = static_cast<uint16_t>(s2 + s1);
  }
  return {uint8_t(s1), uint8_t(s1 >> 8), uint8_t(s2), uint8_t(s2 >> 8)};
}

class FastLoaderOnCard : public ::testing::TestWithParam<sim::Chip> {
 protected:
  FastLoaderOnCard() {
    card.AttachController(&cpu);
    card.AttachBusDevice(&eeprom);
  }
  ~FastLoaderOnCard() override {
    card.AttachController(nullptr);
    card.AttachBusDevice(nullptr);
  }

  void TearDown() override {
    for (Diagnostic kind : {Diagnostic::kBusContention, Diagnostic::kOpcodeMissing, Diagnostic::kUnmodelledIo,
                            Diagnostic::kReadOnlyWrite, Diagnostic::kOutsideSram, Diagnostic::kCoreAsleep,
                            Diagnostic::kSckHighShort, Diagnostic::kSckLowShort, Diagnostic::kEnableTooSoon}) {
      EXPECT_EQ(card.DiagnosticCount(kind), 0u) << sim::DiagnosticName(kind);
    }
  }

  void InstallAndStart() {
    const auto image = loadertest::ImageBytes(loadertest::FastEmbeddedLines());
    pc.PowerOn();
    ASSERT_TRUE(pc.ProgrammingEnable());
    pc.ChipErase();
    pc.WriteFlash(image);
    for (const auto& [address, value] : image) ASSERT_EQ(card.Flash()[address], value) << address;
    pc.StartLoader();
    pc.WaitForLoader();
    card.ClearTrace();
  }

  std::vector<TraceEvent> Events(std::initializer_list<TraceKind> kinds) const {
    std::vector<TraceEvent> events;
    for (const TraceEvent& e : card.TraceEvents()) {
      for (TraceKind kind : kinds) {
        if (e.kind == kind) events.push_back(e);
      }
    }
    return events;
  }

  // The bus as S, P and bytes ("0xA0+" acknowledged, "0xA0-" not).
  std::vector<std::string> Bus() const {
    std::vector<std::string> seen;
    for (const TraceEvent& e : Events({TraceKind::kI2cStart, TraceKind::kI2cByte, TraceKind::kI2cStop})) {
      if (e.kind == TraceKind::kI2cStart) seen.push_back("S");
      if (e.kind == TraceKind::kI2cStop) seen.push_back("P");
      if (e.kind == TraceKind::kI2cByte) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X%c", e.value & 0xFF, e.value & 0x100 ? '+' : '-');
        seen.push_back(text);
      }
    }
    return seen;
  }

  VirtualClock clock;
  sim::Card card{clock, GetParam()};
  sim::VirtualPort port{card, clock};
  sim::Eeprom24C64 eeprom{clock};
  sim::AvrController cpu{card};
  CardPc pc{port, clock, kPulseBudget};
};

// Where MISO changes while the loader sends `value`, after the cycle that ended the start pulse (loader.S's
// reply, unchanged).
std::vector<std::pair<uint64_t, uint32_t>> ReplyEdges(uint8_t value) {
  std::vector<std::pair<uint64_t, uint32_t>> edges;
  uint32_t level = 0;
  uint64_t period = 4;
  for (int bit = 7; bit >= 0; --bit) {
    const uint32_t b = (value >> bit) & 1;
    if (b != level) edges.push_back({period + (b ? 9 : 10), b});
    level = b;
    period += b ? 17 : 18;
  }
  if (level) edges.push_back({period - 1 + 8, 0});
  return edges;
}

constexpr uint64_t kReplyPulses = 13 + 8 * 18;

// Every byte to the card: ready, MOSI sampled in cycles 4, 8, ..., 32 after it, MISO low at 36. The PC puts bit k
// on MOSI before cycle 1 + 4k for four pulses; PINB shows it two cycles late, in 3 + 4k .. 6 + 4k, so each
// sample lies inside its own bit. Every reply as loader.S's, and the next ready only after the PC's 157 pulses.
TEST_P(FastLoaderOnCard, ReceivesAndRepliesOnTheCyclesThePcCounts) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  card.EnableTrace(true);
  const std::vector<uint8_t> page = {0x00, 0xFF, 0x55, 0xAA, 0x01, 0x80};
  struct Step {
    std::vector<uint8_t> sent;
    uint8_t reply;
  };
  std::vector<Step> steps = {
      {{kWrite, 0x1F, 0xFF, 0x00}, 0x00},
      {{kRead, 0x1F, 0xFF, 0xAA}, 0x00},
      {{kPageCompare, 0x00, 0x40, 6, 0, 0, 0, 0}, 1},
      {{kPageWrite, 0x00, 0x40, 6}, 0},
      {{kPageCompare, 0x00, 0x40, 6}, 0},
      {{kPageWrite, 0x00, 0x40, 6}, kAlreadyHeld},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFF},
      {{kWrite, 0x00, 0x01, 0xFF}, 0xFF},
  };
  steps[3].sent.insert(steps[3].sent.end(), page.begin(), page.end());
  const auto sums = Sums(page);
  steps[4].sent.insert(steps[4].sent.end(), sums.begin(), sums.end());
  steps[5].sent.insert(steps[5].sent.end(), page.begin(), page.end());
  for (const Step& s : steps) {
    for (uint8_t b : s.sent) pc.SendFastLoaderByte(b);
    ASSERT_EQ(pc.ReadLoaderByte(), s.reply) << "command " << int(s.sent[0]);
  }
  pc.SendFastLoaderByte(0);  // waits for the ready that follows the last reply

  const std::vector<TraceEvent> events = Events({TraceKind::kMiso, TraceKind::kPinbRead});
  const auto isMiso = [&](size_t i, uint32_t level) {
    return i < events.size() && events[i].kind == TraceKind::kMiso && events[i].value == level;
  };
  size_t i = 0;
  uint64_t replyEnd = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("command " + std::to_string(s.sent[0]));
    for (size_t n = 0; n < s.sent.size(); ++n) {
      SCOPED_TRACE("byte " + std::to_string(n));
      // The bus's own PINB reads between the bytes.
      while (i < events.size() && events[i].kind == TraceKind::kPinbRead) ++i;
      ASSERT_TRUE(isMiso(i, 1)) << "ready expected";
      const uint64_t ready = events[i++].cycle;
      if (n == 0 && replyEnd != 0) EXPECT_GE(ready - replyEnd, kReplyPulses);
      for (int bit = 0; bit < 8; ++bit) {
        ASSERT_TRUE(i < events.size() && events[i].kind == TraceKind::kPinbRead) << "sample " << bit;
        EXPECT_EQ(events[i].cycle - ready, 4u + 4u * bit) << "sample " << bit;
        EXPECT_EQ((events[i].value >> 5) & 1, (s.sent[n] >> (7 - bit)) & 1u) << "MOSI at sample " << bit;
        ++i;
      }
      ASSERT_TRUE(isMiso(i, 0)) << "end of the byte expected";
      EXPECT_EQ(events[i++].cycle - ready, 36u);
    }
    while (i < events.size() && events[i].kind == TraceKind::kPinbRead) ++i;
    ASSERT_TRUE(isMiso(i, 1)) << "start pulse expected";
    const uint64_t start = events[i++].cycle;
    ASSERT_TRUE(isMiso(i, 0));
    replyEnd = events[i++].cycle;
    EXPECT_EQ(replyEnd - start, 2u);
    for (const auto& [cycle, level] : ReplyEdges(s.reply)) {
      ASSERT_TRUE(isMiso(i, level)) << "MISO to " << level << " at " << cycle;
      EXPECT_EQ(events[i++].cycle - replyEnd, cycle);
    }
  }
  ASSERT_TRUE(isMiso(i, 1));
  EXPECT_GE(events[i].cycle - replyEnd, kReplyPulses);
}

// A page that differs: compared, written as one page write with acknowledge polling, read back; the same page
// again is compared and left alone. A part of a page keeps the rest of it.
TEST_P(FastLoaderOnCard, WritesAPageOnceAndOnlyWhenItDiffers) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  for (int a = 0; a < 0x60; ++a) eeprom.Memory()[a] = 0x11;
  const auto page = Bytes(32, 3);
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0020, 32, Sums(page)), 1);
  card.EnableTrace(true);
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0020, 32, page), 0);
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 1u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(eeprom.Memory()[0x20 + i], page[i]) << i;
  EXPECT_EQ(eeprom.Memory()[0x1F], 0x11);
  EXPECT_EQ(eeprom.Memory()[0x40], 0x11);

  // Compare (stopped at the first byte, which differs), page write, polls, read-back of 32 bytes.
  const auto bus = Bus();
  std::vector<std::string> head = {"S", "0xA0+", "0x00+", "0x20+", "S", "0xA1+", "0x11+", "P",
                                   "S", "0xA0+", "0x00+", "0x20+"};
  for (uint8_t b : page) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X+", b);
    head.push_back(text);
  }
  head.push_back("P");
  ASSERT_GT(bus.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(bus.begin(), bus.begin() + head.size()), head);
  size_t at = head.size(), polls = 0;
  while (at + 1 < bus.size() && bus[at] == "S" && bus[at + 1] == "0xA0-") at += 2, ++polls;
  EXPECT_GE(polls, 1u);
  const std::vector<std::string> readBack(bus.begin() + at, bus.end());
  ASSERT_EQ(readBack.size(), 3u + 2u + 2u + 2u + 32u + 1u);
  EXPECT_EQ(readBack[0], "S");
  EXPECT_EQ(readBack[1], "0xA0+");
  EXPECT_EQ(readBack[2], "P") << "the poll that was answered ends the wait";

  card.ClearTrace();
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0020, 32, Sums(page)), 0);
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0020, 32, page), kAlreadyHeld);
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 1u) << "nothing written the second time";

  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0045, 3, {1, 2, 3}), 0);
  EXPECT_EQ(eeprom.Memory()[0x44], 0x11);
  EXPECT_EQ(eeprom.Memory()[0x45], 1);
  EXPECT_EQ(eeprom.Memory()[0x47], 3);
  EXPECT_EQ(eeprom.Memory()[0x48], 0x11);
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0045, 3, Sums({1, 2, 3})), 0);
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0044, 3, Sums({1, 2, 3})), 1) << "the sums see the shift";
}

// Counts outside their page are refused without taking data bytes; the link stays in step.
TEST_P(FastLoaderOnCard, RefusesCountsOutsideTheirPage) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  struct Case {
    uint8_t command;
    uint16_t address;
    uint8_t count;
  };
  for (const Case& c : {Case{kPageWrite, 0x0000, 0}, Case{kPageWrite, 0x0000, 33}, Case{kPageWrite, 0x001F, 2},
                        Case{kPageCompare, 0x0010, 17}, Case{kPageCompare, 0x0000, 0xFF}}) {
    SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.address) + " " + std::to_string(c.count));
    EXPECT_EQ(pc.FastCommand(c.command, c.address, c.count), 0xFF);
    EXPECT_EQ(pc.FastCommand(kWrite, 0x0001, 0x5A), 0x5A);
  }
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x001F, 1, {0xA5}), 0) << "the last byte of a page alone";
  EXPECT_EQ(eeprom.Memory()[0x1F], 0xA5);
}

// A 24C64 that is missing, never ends its write cycle, or is write protected.
TEST_P(FastLoaderOnCard, ReportsA24C64ThatDoesNotAnswerOrDoesNotTakeTheBytes) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  const auto page = Bytes(32, 9);
  eeprom.GetFaults().absent = true;
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0100, 32, Sums(std::vector<uint8_t>(32, 0xFF))), kNoEeprom)
      << "even for a page an absent part would seem to hold";
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0100, 32, std::vector<uint8_t>(32, 0xFF)), kNoEeprom);
  EXPECT_EQ(pc.FastCommand(kWrite, 0x0100, 0x5A), 0xA5) << "the complement: not taken";
  EXPECT_EQ(pc.FastCommand(kRead, 0x0100, 0), 0xFF) << "a read sees the pull-up";
  eeprom.GetFaults().absent = false;

  eeprom.GetFaults().writeCycleNeverEnds = true;
  const uint64_t before = pc.Pulses();
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0100, 32, page), kNoEeprom);
  EXPECT_LT(pc.Pulses() - before, 1'000'000u) << "the polling is bounded well inside the PC's wait";
  eeprom.GetFaults().writeCycleNeverEnds = false;
  eeprom.PowerDown();
  eeprom.PowerUp();

  eeprom.GetFaults().writeProtected = true;
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0200, 32, page), 32) << "every byte read back differently";
  eeprom.GetFaults().writeProtected = false;
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0200, 32, page), 0);
}

// Every byte value, written a page at a time and compared, with no bus contention (TearDown).
TEST_P(FastLoaderOnCard, WritesEveryByteValueWithoutFightingTheEeprom) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  for (int p = 0; p < 8; ++p) {
    std::vector<uint8_t> page;
    for (int i = 0; i < 32; ++i) page.push_back(static_cast<uint8_t>(p * 32 + i));
    const uint16_t address = static_cast<uint16_t>(0x1F00 + p * 32);
    ASSERT_EQ(pc.FastCommand(kPageWrite, address, 32, page), 0);
    ASSERT_EQ(pc.FastCommand(kPageCompare, address, 32, Sums(page)), 0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(eeprom.Memory()[address + i], page[i]);
  }
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 8u);
}

INSTANTIATE_TEST_SUITE_P(BothChips, FastLoaderOnCard, ::testing::Values(sim::Chip::kAt90s8515, sim::Chip::kAt90s4414),
                         [](const ::testing::TestParamInfo<sim::Chip>& info) {
                           return std::string(sim::ChipName(info.param));
                         });

}  // namespace
