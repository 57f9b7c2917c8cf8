// The card's wire: what the LPT port's wire does at the port, and the link and loaders on a wire
// that, as a USB adapter's must, holds back every step until a flush.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CardEngine.h"
#include "CardLoader.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "LinkOptions.h"
#include "SimulatedCard.h"
#include "UsbWire.h"
#include "Wire.h"

namespace {

// Every access as it reached the port, with the card's time it happened at: the first ones kept,
// all of them counted and hashed.
struct Access {
  bool write;
  uint32_t address;
  uint8_t value;
  uint64_t micros;
};

class RecordingPort final : public PortDriver {
 public:
  RecordingPort(PortDriver& inner, VirtualClock& clock) : inner_(inner), clock_(clock) {}
  uint8_t ReadPort(uint32_t address) override {
    Fail();
    const uint8_t value = inner_.ReadPort(address);
    Record({false, address, value, clock_.Peek()});
    return value;
  }
  void WritePort(uint32_t address, uint8_t value) override {
    Fail();
    inner_.WritePort(address, value);
    Record({true, address, value, clock_.Peek()});
  }
  std::vector<Access> accesses;  // the first kKept
  uint64_t count = 0;
  uint64_t hash = 14695981039346656037ull;
  const char* failWith = nullptr;  // the next access raises this

 private:
  static constexpr size_t kKept = 64;
  void Record(const Access& a) {
    if (accesses.size() < kKept) accesses.push_back(a);
    ++count;
    for (uint64_t word : {uint64_t(a.write) << 40 | uint64_t(a.address) << 8 | a.value, a.micros})
      hash = (hash ^ word) * 1099511628211ull;
  }
  void Fail() {
    if (const char* text = failWith) {
      failWith = nullptr;
      throw Exception(text);
    }
  }
  PortDriver& inner_;
  VirtualClock& clock_;
};

// A port whose status register reads what the test puts there.
class StatusPort final : public PortDriver {
 public:
  uint8_t ReadPort(uint32_t) override { return status.empty() ? 0 : status[next_++ % status.size()]; }
  void WritePort(uint32_t, uint8_t) override {}
  std::vector<uint8_t> status;

 private:
  size_t next_ = 0;
};

// Holds back every drive and sample until Flush, then plays them on the LPT port's wire in order,
// as a USB bit-bang wire sends a run and takes the samples out of what comes back. A caller that
// looks at a sample before flushing finds nothing in it; one that waits without flushing lets the
// card's time pass before the steps reach it.
class HeldWire final : public Wire {
 public:
  explicit HeldWire(TCardLink& link) : link_(link) {}
  void Drive(uint8_t latch) override { steps_.push_back({latch, nullptr}); }
  void Sample(uint32_t& bits) override { steps_.push_back({0, &bits}); }
  void Flush() override {
    lpt_.port = link_.LptPort;
    lpt_.base = link_.BaseAddr;
    ++flushes;
    std::vector<Step> steps;
    steps.swap(steps_);
    for (const Step& step : steps)
      if (step.bits)
        lpt_.Sample(*step.bits);
      else
        lpt_.Drive(step.latch);
  }
  void Claim() override {
    lpt_.port = link_.LptPort;
    lpt_.Claim();
  }
  void Release() override { lpt_.Release(); }
  // Its samples are not in at once, but the link is to take it step by step as it takes the LPT
  // port's wire, to show that those steps flush wherever they look.
  bool AnswersAtOnce() const override { return true; }
  int flushes = 0;

 private:
  struct Step {
    uint8_t latch;
    uint32_t* bits;
  };
  TCardLink& link_;
  LptWire lpt_;
  std::vector<Step> steps_;
};

// Shrinks the standard loader's write to the external EEPROM's first block, which is enough to show
// its byte link, once the session has started.
class ShrinkingHost final : public SilentCardHost {
 public:
  void StatusText(const std::string& text) override {
    if (link && text == "Writing external eeprom!") link->ExtBlocks = 1;
  }
  void Error(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
  TCardLink* link = nullptr;
};

struct Rig {
  explicit Rig(sim::Chip chip = sim::Chip::kAt90s8515) : slot(chip) {
    PulseClock = true;
    DatasheetTiming = false;
    LogBytes = false;
    EngineServices services{{host, slot.clock, nullptr, nullptr}};
    services.lpt.family.platformId = PlatformId::Linux;
    services.lpt.simulatedPort = &port;
    engine = std::make_unique<TCardEngine>(services);
    EXPECT_TRUE(engine->OpenPort());
    engine->CreateImages();
  }
  SimulatedCard slot;
  RecordingPort port{slot.port, slot.clock};
  ShrinkingHost host;
  std::unique_ptr<TCardEngine> engine;
};

TEST(LptWire, EachStepIsItsAccessAtOnceAndTheSamplesComeInOrder) {
  StatusPort status;
  status.status = {0x40, 0x00, 0xFF, 0xBF};  // ACK is bit 6: 1, 0, 1, 0
  VirtualClock clock;
  RecordingPort port{status, clock};
  LptEnvironment environment;
  environment.family.platformId = PlatformId::Linux;
  environment.simulatedPort = &port;
  TLptPort lpt(environment);
  lpt.SetActive(true);
  ASSERT_TRUE(lpt.Active());
  LptWire wire;
  wire.port = &lpt;
  wire.base = lpt.BaseAddr();
  const uint32_t data = lpt.BaseAddr(), statusRegister = data + 1;

  uint32_t bits = 0;
  wire.Drive(0x07);
  wire.Sample(bits);
  wire.Drive(0x47);
  wire.Sample(bits);
  wire.Sample(bits);
  const size_t beforeFlush = port.accesses.size();
  wire.Flush();
  EXPECT_EQ(port.accesses.size(), beforeFlush) << "Flush touches nothing";
  EXPECT_EQ(bits, 0b101u);
  EXPECT_EQ(wire.ReadMiso(), false);
  ASSERT_EQ(port.count, 6u);
  std::vector<std::pair<bool, uint32_t>> seen;
  for (const Access& a : port.accesses) seen.push_back({a.write, a.address});
  EXPECT_EQ(seen, (std::vector<std::pair<bool, uint32_t>>{{true, data},
                                                          {false, statusRegister},
                                                          {true, data},
                                                          {false, statusRegister},
                                                          {false, statusRegister},
                                                          {false, statusRegister}}));
  EXPECT_EQ(port.accesses[0].value, 0x07);
  EXPECT_EQ(port.accesses[2].value, 0x47);

  // The port's own failure comes out as PortError with its text, on a drive and on a sample.
  for (bool drive : {true, false}) {
    port.failWith = "Port access failed.";
    try {
      if (drive)
        wire.Drive(0);
      else
        wire.Sample(bits);
      ADD_FAILURE() << "no error";
    } catch (const lines::PortError& e) {
      EXPECT_STREQ(e.what(), "Port access failed.");
    }
  }
  // Without a port component there is no port to fail: the plain "not open".
  wire.port = nullptr;
  try {
    wire.Drive(0);
    ADD_FAILURE() << "no error";
  } catch (const lines::PortError&) {
    ADD_FAILURE() << "a PortError";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The LPT port is not open.");
  }
}

// A small Program on `rig`: the fast path, or the standard one with its external EEPROM write shrunk.
void ProgramSmallImages(Rig& rig, bool fast) {
  rig.engine->FlashImage()->LoadFromLines({":040000000C945E0AF4", ":00000001FF"});
  rig.engine->IntImage()->LoadFromLines({":02000000ABCD86", ":00000001FF"});
  rig.engine->ExtImage()->LoadFromLines({":0300100012345651", ":00000001FF"});
  TCardLink& link = rig.engine->Link();
  link.FastProgramming = fast;
  // The standard path's verify reads the whole external EEPROM, which the shrunk write left.
  link.VerifyAfterProgramming = fast;
  if (!fast) rig.host.link = &link;
  EXPECT_EQ(rig.engine->Program(), CommandResult::kSucceeded);
}

std::vector<uint8_t> External(Rig& rig) {
  const auto memory = rig.slot.eeprom.Memory();
  return std::vector<uint8_t>(memory.begin(), memory.end());
}

// Every command of a Program, standard and fast, with the external EEPROM through both loaders:
// on a wire that holds every step back until a flush, the card gets the same accesses at the same
// times as on the LPT port's wire, and ends with the same memories. So the link flushes before
// each answer it looks at and before each wait.
TEST(Wire, AProgramOnAWireThatHoldsItsStepsBackIsTheLptPortsAccessForAccess) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "standard");
    Rig lpt, held;
    HeldWire wire(held.engine->Link());
    held.engine->Link().UseWire(&wire);
    for (Rig* rig : {&lpt, &held}) ProgramSmallImages(*rig, fast);
    EXPECT_GT(wire.flushes, 0);
    EXPECT_EQ(held.port.count, lpt.port.count);
    EXPECT_EQ(held.port.hash, lpt.port.hash);
    EXPECT_EQ(held.slot.card.Flash(), lpt.slot.card.Flash());
    EXPECT_EQ(held.slot.card.Eeprom(), lpt.slot.card.Eeprom());
    EXPECT_EQ(External(held), External(lpt));
    EXPECT_EQ(External(held)[0x11], 0x34);
  }
}

// The same Program on the modeled USB wire: the card ends with the same memories, the reads and
// the loaders' handshakes batched.
TEST(UsbWire, AProgramEndsWithTheLptPortsMemories) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "standard");
    Rig lpt, usb;
    UsbWire wire(usb.engine->Link(), usb.slot.clock, usb.slot.port);
    usb.engine->Link().UseWire(&wire);
    for (Rig* rig : {&lpt, &usb}) {
      ProgramSmallImages(*rig, fast);
      EXPECT_EQ(rig->host.errors, std::vector<std::string>{});
    }
    EXPECT_EQ(usb.slot.card.Flash(), lpt.slot.card.Flash());
    EXPECT_EQ(usb.slot.card.Eeprom(), lpt.slot.card.Eeprom());
    EXPECT_EQ(External(usb), External(lpt));
    EXPECT_EQ(External(usb)[0x11], 0x34);
  }
}

// A 24C64 whose write cycle takes 10 ms (older parts' datasheet maximum) outlasts the 5 ms the USB
// wire holds for it: its first reply comes late, and from then on each write's reply is looked for
// before the next command goes out, so the standard loader writes it as the LPT port does.
TEST(UsbWire, AStandardLoaderWritesA24C64SlowerThanItsHeldWait) {
  Rig lpt, usb;
  UsbWire wire(usb.engine->Link(), usb.slot.clock, usb.slot.port);
  usb.engine->Link().UseWire(&wire);
  for (Rig* rig : {&lpt, &usb}) {
    rig->slot.eeprom.SetWriteCycleMicros(10'000);
    ProgramSmallImages(*rig, false);
    EXPECT_EQ(rig->host.errors, std::vector<std::string>{});
  }
  EXPECT_EQ(External(usb), External(lpt));
  EXPECT_EQ(External(usb)[0x11], 0x34);
}

// The writers hold the datasheet's wait for the chip and check a page of read-backs at once. A card that
// writes at its slowest (a low supply: AT90S8515 9 ms, AT90S4414 20 ms) reads back the first byte wrongly
// after that wait; the writers go on with the slowest wait from there, and every byte takes, the values
// that the card's polling cannot confirm (7F, 80) included.
TEST(UsbWire, WritersTakeTheSlowestWaitWhereACardNeedsIt) {
  for (const sim::Chip chip : {sim::Chip::kAt90s8515, sim::Chip::kAt90s4414})
    for (const bool slowest : {false, true}) {
      SCOPED_TRACE(std::string(sim::ChipName(chip)) + (slowest ? ", slowest" : ", default"));
      Rig rig(chip);
      UsbWire wire(rig.engine->Link(), rig.slot.clock, rig.slot.port);
      rig.engine->Link().UseWire(&wire);
      if (slowest) rig.slot.card.SetTiming(sim::Timing::Slowest(chip));
      std::vector<std::string> flash, eeprom;
      for (int line = 0; line < 40; ++line) {
        std::string text = ":10" + std::string(Hex4(uint32_t(line * 16))).substr(2) + "00";
        uint32_t sum = 0x10 + ((line * 16) >> 8) + ((line * 16) & 0xFF);
        for (int i = 0; i < 16; ++i) {
          const uint8_t b = i == 3 ? 0x7F : i == 4 ? 0x80 : uint8_t(line * 31 + i * 7);
          text += Hex2(b);
          sum += b;
        }
        text += Hex2(int(0x100 - (sum & 0xFF)));
        (line < 16 ? eeprom : flash).push_back(text);
      }
      flash.push_back(":00000001FF");
      eeprom.push_back(":00000001FF");
      rig.engine->FlashImage()->LoadFromLines(flash);
      rig.engine->IntImage()->LoadFromLines(eeprom);
      ASSERT_EQ(rig.engine->Program(), CommandResult::kSucceeded);
      EXPECT_EQ(rig.host.errors, std::vector<std::string>{});
      for (uint32_t a = 16 * 16; a < 40 * 16; ++a)
        ASSERT_EQ(rig.slot.card.Flash()[a], rig.engine->FlashImage()->ByteAt(int(a >> 8), int(a & 0xFF))) << a;
      for (uint32_t a = 0; a < 16 * 16; ++a)
        ASSERT_EQ(rig.slot.card.Eeprom()[a], rig.engine->IntImage()->ByteAt(int(a >> 8), int(a & 0xFF))) << a;
    }
}

// The standard loader's reads on the modeled USB wire: each reply's start pulse comes where loader.S's
// cycle counts put it, so each byte costs one round trip (the power-up's and the loader's start a few more).
TEST(UsbWire, TheStandardLoadersReadsTakeARoundTripEach) {
  Rig rig;
  UsbWire wire(rig.engine->Link(), rig.slot.clock, rig.slot.port);
  TCardLink& link = rig.engine->Link();
  link.UseWire(&wire);
  auto memory = rig.slot.eeprom.Memory();
  for (size_t a = 0; a < memory.size(); ++a) memory[a] = uint8_t(a * 7 + (a >> 8));
  link.PowerOn();
  ASSERT_TRUE(link.Identify() && link.ReadChipId());
  TCardLoader& loader = rig.engine->Loader();
  ASSERT_TRUE(loader.InstallLoader());
  loader.StartLoader();
  const uint64_t before = wire.roundTrips;
  const std::vector<uint8_t> read = loader.ReadLoaderMemory(300, "reading");
  EXPECT_EQ(read, std::vector<uint8_t>(memory.begin(), memory.begin() + 300));
  EXPECT_EQ(wire.roundTrips - before, 300u);
}

}  // namespace

// A card taken out once its loader is written: MISO reads the slot's pull from then on. Over USB every
// look at it is a round trip, so the loader's start is looked for only as long as the loader needs to
// start, and the session says the EEPROM does not answer within a second or two, not minutes.
TEST(UsbWire, ALoaderThatNeverStartsIsGivenUpOnWithinItsStartUp) {
  Rig rig;
  UsbWire wire(rig.engine->Link(), rig.slot.clock, rig.slot.port);
  TCardLink& link = rig.engine->Link();
  link.UseWire(&wire);
  link.PowerOn();
  ASSERT_TRUE(link.Identify() && link.ReadChipId());
  TCardLoader& loader = rig.engine->Loader();
  ASSERT_TRUE(loader.InstallLoader());
  rig.slot.card.Remove();
  const uint64_t before = wire.roundTrips;
  try {
    loader.StartLoader();
    ADD_FAILURE() << "the loader was taken to have started";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "External eeprom does not answer.");
  }
  EXPECT_LE(wire.roundTrips - before, 1'100u);
}
