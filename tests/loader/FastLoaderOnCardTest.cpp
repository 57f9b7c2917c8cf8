// The fast loader on the simulated card, driven through the port as fast programming drives it: its link cycle
// by cycle against the PC's counts, the page commands on the 24C64 (one page write, bounded acknowledge polling, a
// read-back, the compare, reads that run on from page to page), a missing, never-ready or write-protected 24C64 in
// its replies, and the bus never fought.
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
constexpr int kBlockBytes = 36;
constexpr uint8_t kAlreadyHeld = 0x40, kNoEeprom = 0x80;
constexpr uint64_t kPulseBudget = 20'000'000;

std::vector<uint8_t> Bytes(int count, int seed) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(seed + i * 37));
  return bytes;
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

std::string ByteText(uint8_t value, bool acknowledged) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X%c", value, acknowledged ? '+' : '-');
  return text;
}

std::vector<std::string> Acknowledged(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> texts;
  for (uint8_t b : bytes) texts.push_back(ByteText(b, true));
  return texts;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every command: the handshake (ready, then MISO low at the end of cycle 0), bit k of byte j sampled in cycle
// 7 + 22j + 2k and seeing the bit the PC put out; the PC puts it on MOSI with the pulse of cycle 5 + 22j + 2k, so
// that the input synchroniser's two cycles bring it to PINB just in time. The reply after a second handshake: bit
// k on MISO at the end of cycle 9 + 7k, MISO low at the end of cycle 63.
TEST_P(FastLoaderOnCard, ReceivesAndRepliesOnTheCyclesThePcCounts) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  eeprom.Memory()[0x1FFF] = 0xA5;
  card.EnableTrace(true);
  struct Step {
    uint8_t command;
    uint16_t address;
    uint8_t count;
    std::vector<uint8_t> bytes;
    uint8_t reply;
  };
  const std::vector<uint8_t> page = {0x00, 0xFF, 0x55, 0xAA, 0x01, 0x80};
  const std::vector<Step> steps = {
      {kRead, 0x1FFF, 0, {}, 0xA5},
      {kPageCompare, 0x0040, 6, page, 5},
      {kPageWrite, 0x0040, 6, page, 0},
      {kPageWrite, 0x0040, 6, page, kAlreadyHeld},
      {0xFF, 0xFFFF, 0xFF, std::vector<uint8_t>(32, 0xFF), 0xFF},
      {kWrite, 0x0001, 1, {0x7E}, 0},
  };
  for (const Step& s : steps) ASSERT_EQ(pc.FastCommand(s.command, s.address, s.count, s.bytes), s.reply);

  const std::vector<TraceEvent> events = Events({TraceKind::kMiso, TraceKind::kPinbRead});
  size_t i = 0;
  // The next MISO change, skipping the PINB reads of the handshake's wait and of the bus.
  const auto nextMiso = [&]() -> const TraceEvent* {
    while (i < events.size() && events[i].kind != TraceKind::kMiso) ++i;
    return i < events.size() ? &events[i++] : nullptr;
  };
  const auto handshake = [&]() -> uint64_t {
    const TraceEvent* ready = nextMiso();
    const TraceEvent* answered = nextMiso();
    if (!ready || !answered || ready->value != 1 || answered->value != 0) {
      ADD_FAILURE() << "handshake expected";
      return 0;
    }
    return answered->cycle;
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("command " + std::to_string(s.command));
    std::vector<uint8_t> block = {s.command, uint8_t(s.address >> 8), uint8_t(s.address), s.count};
    block.insert(block.end(), s.bytes.begin(), s.bytes.end());
    block.resize(kBlockBytes);
    const uint64_t zero = handshake();
    for (int j = 0; j < kBlockBytes; ++j) {
      for (int k = 0; k < 8; ++k) {
        ASSERT_TRUE(i < events.size() && events[i].kind == TraceKind::kPinbRead) << "byte " << j << " bit " << k;
        EXPECT_EQ(events[i].cycle - zero, uint64_t(7 + 22 * j + 2 * k)) << "byte " << j << " bit " << k;
        EXPECT_EQ((events[i].value >> 5) & 1, (block[j] >> (7 - k)) & 1u) << "byte " << j << " bit " << k;
        ++i;
      }
    }
    const uint64_t replyZero = handshake();
    uint32_t level = 0;
    for (int k = 0; k < 8; ++k) {
      const uint32_t bit = (s.reply >> (7 - k)) & 1;
      if (bit == level) continue;
      const TraceEvent* edge = nextMiso();
      ASSERT_TRUE(edge && edge->value == bit) << "reply bit " << k;
      EXPECT_EQ(edge->cycle - replyZero, uint64_t(9 + 7 * k)) << "reply bit " << k;
      level = bit;
    }
    if (level == 1) {
      const TraceEvent* low = nextMiso();
      ASSERT_TRUE(low && low->value == 0);
      EXPECT_EQ(low->cycle - replyZero, 63u);
    }
  }
}

// A page that differs: the compare stops at its first byte, the read ends with a byte not acknowledged, one page
// write, acknowledge polling, and a read-back that stays open: the next page is compared without a new address.
// The same page again is only compared. A part of a page keeps the rest of it.
TEST_P(FastLoaderOnCard, WritesAPageOnceAndOnlyWhenItDiffers) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  for (int a = 0; a < 0x60; ++a) eeprom.Memory()[a] = 0x11;
  const auto page = Bytes(32, 3);
  card.EnableTrace(true);
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0020, 32, page), 0);
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 1u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(eeprom.Memory()[0x20 + i], page[i]) << i;
  EXPECT_EQ(eeprom.Memory()[0x1F], 0x11);
  EXPECT_EQ(eeprom.Memory()[0x40], 0x11);
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0040, 32, std::vector<uint8_t>(32, 0x11)), 0);

  const auto bus = Bus();
  const auto head =
      Join({{"S", "0xA0+", "0x00+", "0x20+", "S", "0xA1+", "0x11+", "0x11-", "P", "S", "0xA0+", "0x00+", "0x20+"},
            Acknowledged(page),
            {"P"}});
  ASSERT_GT(bus.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(bus.begin(), bus.begin() + head.size()), head);
  size_t at = head.size(), polls = 0;
  while (at + 1 < bus.size() && bus[at] == "S" && bus[at + 1] == "0xA0-") at += 2, ++polls;
  EXPECT_GE(polls, 1u);
  const auto readBack = Join({{"S", "0xA0+", "0x00+", "0x20+", "S", "0xA1+"},
                              Acknowledged(page),
                              Acknowledged(std::vector<uint8_t>(32, 0x11))});
  EXPECT_EQ(std::vector<std::string>(bus.begin() + at, bus.end()), readBack)
      << "the poll that was answered goes on with the read-back, and the compare of 0x40 with it";

  card.ClearTrace();
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0020, 32, page), kAlreadyHeld);
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 1u) << "nothing written the second time";
  EXPECT_EQ(Bus().front(), "0xFF-") << "the open read ends (with the byte at 0x60) before the new address";

  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0045, 3, {1, 2, 3}), 0);
  EXPECT_EQ(eeprom.Memory()[0x44], 0x11);
  EXPECT_EQ(eeprom.Memory()[0x45], 1);
  EXPECT_EQ(eeprom.Memory()[0x47], 3);
  EXPECT_EQ(eeprom.Memory()[0x48], 0x11);
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0045, 3, {1, 2, 3}), 0);
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0044, 3, {1, 2, 3}), 3);
  EXPECT_EQ(pc.FastCommand(kRead, 0x0046, 0), 2);
  EXPECT_EQ(pc.FastCommand(kWrite, 0x0046, 1, {0x5A}), 0);
  EXPECT_EQ(pc.FastCommand(kRead, 0x0046, 0), 0x5A);
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 3u);
}

// Commands it does not know, and counts outside their page, are refused without touching the bus; the link stays
// in step.
TEST_P(FastLoaderOnCard, RefusesCountsOutsideTheirPage) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  struct Case {
    uint8_t command;
    uint16_t address;
    uint8_t count;
  };
  card.EnableTrace(true);
  for (const Case& c : {Case{kPageWrite, 0x0000, 0}, Case{kPageWrite, 0x0000, 33}, Case{kPageWrite, 0x001F, 2},
                        Case{kPageCompare, 0x0010, 17}, Case{kPageCompare, 0x0000, 0xFF}, Case{kWrite, 0x0000, 0},
                        Case{0, 0x0000, 1}, Case{5, 0x0000, 1}}) {
    SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.address) + " " + std::to_string(c.count));
    EXPECT_EQ(pc.FastCommand(c.command, c.address, c.count, std::vector<uint8_t>(32, 0x5A)), 0xFF);
  }
  EXPECT_TRUE(Bus().empty());
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x001F, 1, {0xA5}), 0) << "the last byte of a page alone";
  EXPECT_EQ(eeprom.Memory()[0x1F], 0xA5);
  EXPECT_EQ(eeprom.Memory()[0x1E], 0xFF);
}

// A 24C64 that is missing, never ends its write cycle, or is write protected.
TEST_P(FastLoaderOnCard, ReportsA24C64ThatDoesNotAnswerOrDoesNotTakeTheBytes) {
  ASSERT_NO_FATAL_FAILURE(InstallAndStart());
  const auto page = Bytes(32, 9);
  const std::vector<uint8_t> erased(32, 0xFF);
  eeprom.GetFaults().absent = true;
  EXPECT_EQ(pc.FastCommand(kPageCompare, 0x0100, 32, erased), kNoEeprom)
      << "even for a page an absent part would seem to hold";
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0100, 32, erased), kNoEeprom);
  EXPECT_EQ(pc.FastCommand(kWrite, 0x0100, 1, {0x5A}), kNoEeprom);
  EXPECT_EQ(pc.FastCommand(kRead, 0x0100, 0), 0xFF) << "a read sees the pull-up";
  eeprom.GetFaults().absent = false;

  eeprom.GetFaults().writeCycleNeverEnds = true;
  const uint64_t before = pc.Pulses();
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0100, 32, page), kNoEeprom);
  EXPECT_LT(pc.Pulses() - before, 2'000'000u) << "the polling is bounded well inside the PC's wait";
  eeprom.GetFaults().writeCycleNeverEnds = false;
  eeprom.PowerDown();
  eeprom.PowerUp();

  eeprom.GetFaults().writeProtected = true;
  EXPECT_EQ(pc.FastCommand(kPageWrite, 0x0200, 32, page), 32) << "every byte read back differently";
  EXPECT_EQ(pc.FastCommand(kWrite, 0x0200, 1, {0x5A}), 1);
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
    ASSERT_EQ(pc.FastCommand(kPageCompare, address, 32, page), 0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(eeprom.Memory()[address + i], page[i]);
  }
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 8u);
}

INSTANTIATE_TEST_SUITE_P(BothChips, FastLoaderOnCard, ::testing::Values(sim::Chip::kAt90s8515, sim::Chip::kAt90s4414),
                         [](const ::testing::TestParamInfo<sim::Chip>& info) {
                           return std::string(sim::ChipName(info.param));
                         });

}  // namespace
