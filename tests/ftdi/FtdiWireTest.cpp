// The FT232R's wire on a chip modeled here as AN_232R-01 describes synchronous bit-bang (each byte
// written comes back as the pins were just before it was driven), and the engine on it: the port
// list, a Program through it, and the failures a person sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CardEngine.h"
#include "FtdiWire.h"
#include "HexFileUnit.h"
#include "Interrupt.h"
#include "LinkOptions.h"
#include "SimulatedCard.h"
#include "TracingDriver.h"

namespace {

using ftdi::FtdiWire;

// Synchronous bit-bang: pins at 0xFF until the chip is opened; then for each byte, D7 read from
// `miso`, D0..D6 as last driven, then the byte driven.
struct ChipModel {
  std::function<bool()> miso = [] { return false; };
  std::function<void(uint8_t)> drive = [](uint8_t) {};
  uint8_t pins = 0xFF;
  bool open = false;
  int opens = 0;
  std::vector<uint8_t> sent;
  std::vector<size_t> pieces;  // bytes per exchange
  int failAtExchange = -1;     // this exchange and every later one: the adapter is gone
  bool busy = false;           // another program holds it
};

class ModelChip final : public ftdi::Chip {
 public:
  explicit ModelChip(ChipModel& model) : m_(model) {}
  void Open() override {
    if (m_.busy) throw lines::PortBusy();
    m_.open = true;
    ++m_.opens;
    Put(0);
  }
  void Close() override {
    if (m_.open && (m_.failAtExchange < 0 || int(m_.pieces.size()) < m_.failAtExchange)) Put(0);
    m_.open = false;
  }
  void Exchange(const uint8_t* out, uint8_t* in, size_t count) override {
    ASSERT_TRUE(m_.open);
    if (m_.failAtExchange >= 0 && int(m_.pieces.size()) >= m_.failAtExchange)
      throw lines::PortError("The USB adapter stopped answering");
    m_.pieces.push_back(count);
    for (size_t i = 0; i < count; ++i) {
      in[i] = uint8_t((m_.pins & ftdi::kOutputs) | (m_.miso() ? ftdi::kMisoPin : 0));
      Put(out[i]);
    }
  }

 private:
  void Put(uint8_t byte) {
    m_.pins = byte;
    m_.sent.push_back(byte);
    m_.drive(byte);
  }
  ChipModel& m_;
};

// MISO wired back to MOSI: a sample shows the MOSI the wire had driven when it was taken.
struct Loopback {
  ChipModel model;
  FtdiWire wire{std::make_unique<ModelChip>(model)};
  Loopback() {
    model.miso = [this] { return (model.pins & lines::kMosi) != 0; };
    wire.Claim();
    model.sent.clear();
  }
};

TEST(FtdiWire, ASampleIsTheLinesAfterEverythingDrivenBeforeIt) {
  // D: drive MOSI high (1) or low (0); S: sample; F: flush.
  const struct Case {
    const char* what;
    const char* steps;
    uint32_t bits;
    std::vector<uint8_t> sent;
  } cases[] = {
      {"the last drive's sample needs one more byte, a repeat", "1SF", 0b1, {0x20, 0x20}},
      {"a sample before the next drive needs none", "1S0S1F", 0b10, {0x20, 0x00, 0x20}},
      {"two samples of the same lines", "1SSF", 0b11, {0x20, 0x20}},
      {"the first sample of a run sees the last run's lines", "1F0FSF", 0b0, {0x20, 0x00, 0x00}},
      {"a flush with nothing asked sends only the drives", "10F", 0, {0x20, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loopback rig;
    uint32_t bits = 0;
    for (const char* s = c.steps; *s; ++s) {
      if (*s == 'S') rig.wire.Sample(bits);
      if (*s == 'F') rig.wire.Flush();
      if (*s == '0' || *s == '1') rig.wire.Drive(*s == '1' ? lines::kMosi : 0);
    }
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(rig.model.sent, c.sent);
  }
}

TEST(FtdiWire, D7IsNeverDrivenAndTheChipIsOpenedOnceAtClaimWithTheLinesAt0) {
  ChipModel model;
  FtdiWire wire{std::make_unique<ModelChip>(model)};
  EXPECT_THROW(wire.Drive(0x07), Exception);  // not claimed yet
  wire.Claim();
  wire.Claim();
  wire.Drive(0xFF);
  wire.Flush();
  EXPECT_EQ(model.opens, 1);
  EXPECT_EQ(model.sent, (std::vector<uint8_t>{0x00, 0x7F}));
  wire.Release();
  EXPECT_FALSE(model.open);
  EXPECT_EQ(model.pins, 0x00);
}

TEST(FtdiWire, LongRunsAndHoldsGoOutInBoundedPiecesAndHoldTheLines) {
  Loopback rig;
  ASSERT_TRUE(rig.wire.Hold(3 * FtdiWire::kMaxRun + 5));
  rig.wire.Flush();
  EXPECT_EQ(rig.model.sent.size(), 3 * FtdiWire::kMaxRun + 5);
  EXPECT_TRUE(std::all_of(rig.model.sent.begin(), rig.model.sent.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_LE(*std::max_element(rig.model.pieces.begin(), rig.model.pieces.end()), FtdiWire::kMaxRun);

  // A sample asked for right after a piece went out comes back in the next one.
  rig.model.sent.clear();
  uint32_t bits = 0;
  for (size_t i = 0; i + 1 < FtdiWire::kMaxRun; ++i) rig.wire.Drive(0);
  rig.wire.Drive(lines::kMosi);  // fills the run: it goes out
  rig.wire.Sample(bits);
  rig.wire.Hold(2);
  rig.wire.Flush();
  EXPECT_EQ(bits, 1u);
  EXPECT_EQ(rig.model.sent.size(), FtdiWire::kMaxRun + 2);
  EXPECT_EQ(rig.model.sent.back(), lines::kMosi);
}

TEST(FtdiWire, AnAdapterGoneMidRunFailsTheFlushAndIsStillClosed) {
  Loopback rig;
  rig.model.failAtExchange = 0;
  uint32_t bits = 0;
  rig.wire.Drive(lines::kMosi);
  rig.wire.Sample(bits);
  EXPECT_THROW(rig.wire.Flush(), lines::PortError);
  // What was queued went with it; the chip is closed all the same.
  EXPECT_NO_THROW(rig.wire.Release());
  EXPECT_FALSE(rig.model.open);
}

// The trace of a USB run reads as a parallel port's: drives as writes of the data register,
// samples as reads of the next address with MISO in bit 6, in the order of the steps.
TEST(FtdiWire, TheTraceShowsTheStepsAsAParallelPortsAccesses) {
  ChipModel model;
  model.miso = [&] { return (model.pins & lines::kMosi) != 0; };
  TraceSink sink;
  uint64_t now = 0;
  TracingWire wire(
      std::make_unique<FtdiWire>(std::make_unique<ModelChip>(model)), [&] { return now++; }, sink);
  wire.Claim();
  uint32_t bits = 0;
  wire.Drive(lines::kMosi | lines::kVcc);
  wire.Sample(bits);
  wire.Drive(lines::kVcc);
  wire.Sample(bits);
  wire.Flush();
  EXPECT_EQ(bits, 0b10u);
  char* text = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&text, &size);
  sink.Open(file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, size), "0 W 0000 27\n1 R 0001 40\n2 W 0000 07\n3 R 0001 00\n");
  std::free(text);
}

// Ctrl-C under a command on the adapter fails its next step once, as the port's error, so the
// command's cleanup (the lines to 0) still reaches the chip.
// In a child process: the signal stays asked for.
[[noreturn]] void StopUnderARun() {
  ChipModel model;
  int stopped = 0;
  interrupt::InterruptibleWire wire(std::make_unique<FtdiWire>(std::make_unique<ModelChip>(model)), [&] { ++stopped; });
  wire.Claim();
  wire.Drive(lines::kVcc);
  interrupt::Raise(SIGINT);
  bool raised = false;
  try {
    wire.Drive(lines::kVcc | lines::kXtal1);
  } catch (const lines::PortError& e) {
    raised = std::string(e.what()) == "interrupted";
  }
  wire.Drive(0);
  wire.Release();
  const std::vector<uint8_t> sent = {0x00, lines::kVcc, 0x00, 0x00};
  std::_Exit(raised && stopped == 1 && model.sent == sent ? 0 : 1);
}

TEST(FtdiWire, AStopAskedForFailsTheNextStepOnceAndLetsTheCleanupThrough) {
  EXPECT_EXIT(StopUnderARun(), ::testing::ExitedWithCode(0), "");
}

// The engine with the adapters a source gives, each a modeled chip on its own simulated card.
class ModelSource final : public UsbAdapterSource {
 public:
  std::vector<UsbAdapter> adapters;
  std::function<std::unique_ptr<ftdi::Chip>(const std::string&)> chip;
  std::vector<UsbAdapter> Find() override { return adapters; }
  std::unique_ptr<Wire> Open(const std::string& name) override { return std::make_unique<FtdiWire>(chip(name)); }
};

class Host final : public SilentCardHost {
 public:
  void Error(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
};

struct EngineOnUsb {
  explicit EngineOnUsb(const std::vector<UsbAdapter>& adapters, bool parport = false) {
    PulseClock = true;
    DatasheetTiming = false;
    LogBytes = false;
    source.adapters = adapters;
    source.chip = [this](const std::string&) { return std::make_unique<ModelChip>(model); };
    model.drive = [this](uint8_t byte) { slot.port.WritePort(sim::VirtualPort::kDefaultBase, byte); };
    model.miso = [this] { return slot.card.Miso(); };
    EngineServices services{{host, slot.clock, nullptr, nullptr}};
    services.lpt.family.platformId = PlatformId::Linux;
    services.lpt.parportRoot = "/nonexistent/parport";
    if (parport) services.lpt.simulatedPort = &otherPort;
    services.lpt.usb = &source;
    engine = std::make_unique<TCardEngine>(services);
    opened = engine->OpenPort();
    engine->CreateImages();
  }
  SimulatedCard slot;
  SimulatedCard other;
  sim::VirtualPort& otherPort = other.port;
  ChipModel model;
  ModelSource source;
  Host host;
  std::unique_ptr<TCardEngine> engine;
  bool opened = false;
};

TEST(FtdiAdapter, TheUsableAdaptersFollowTheParallelPortsAndTheRefusedAreSaidWhy) {
  const std::vector<UsbAdapter> found = {{"ftdi:A10K3Z9Q", ""},
                                         {"ftdi:LOCKED01", "No permission to open the USB adapter ftdi:LOCKED01."},
                                         {"ftdi:B2", ""}};
  {
    EngineOnUsb rig(found, /*parport=*/true);
    ASSERT_TRUE(rig.opened);
    ASSERT_EQ(rig.engine->PortEntries(), 3);
    EXPECT_FALSE(rig.engine->IsUsbEntry(0));
    EXPECT_EQ(rig.engine->PortText(0), "SIM 0x0378");
    EXPECT_EQ(rig.engine->PortText(1), "ftdi:A10K3Z9Q");
    EXPECT_EQ(rig.engine->PortCaption(2), "USB adapter ftdi:B2");
    EXPECT_EQ(rig.engine->RefusedPortsText(), "No permission to open the USB adapter ftdi:LOCKED01.");
    rig.engine->SelectPort(2);
    EXPECT_EQ(rig.engine->Link().PortLabel(), "the USB adapter ftdi:B2");
    rig.engine->SelectPort(0);
    EXPECT_EQ(rig.engine->Link().PortLabel(), "the LPT port SIM at 0x0378");
  }
  {
    // No parallel port: the adapter alone is the default.
    EngineOnUsb rig({found[0]});
    ASSERT_TRUE(rig.opened);
    EXPECT_EQ(rig.engine->SelectedPort(), 0);
    EXPECT_TRUE(rig.engine->IsUsbEntry(0));
  }
  {
    // Only a refused one: the start-up box says why first.
    EngineOnUsb rig({found[1]});
    EXPECT_FALSE(rig.opened);
    EXPECT_EQ(rig.engine->PortOpenFailure().rfind("No permission to open the USB adapter ftdi:LOCKED01.\n", 0), 0u);
  }
}

TEST(FtdiAdapter, ProgramAndVerifyRunThroughTheChipAndLeaveTheLinesAt0) {
  EngineOnUsb rig({UsbAdapter{"ftdi:TAMSIM01", ""}});
  ASSERT_TRUE(rig.opened);
  rig.engine->FlashImage()->LoadFromLines({":020000000C945E", ":00000001FF"});
  rig.engine->IntImage()->LoadFromLines({":02000000ABCD86", ":00000001FF"});
  rig.engine->Link().VerifyAfterProgramming = true;
  EXPECT_EQ(rig.engine->Program(), CommandResult::kSucceeded) << ::testing::PrintToString(rig.host.errors);
  EXPECT_EQ(rig.engine->VerifyCard(), CommandResult::kSucceeded);
  EXPECT_EQ(rig.slot.card.Flash()[0], 0x0C);
  EXPECT_EQ(rig.slot.card.Eeprom()[1], 0xCD);
  EXPECT_FALSE(rig.slot.card.Powered());
  EXPECT_FALSE(rig.model.open);
  EXPECT_EQ(rig.model.pins, 0);
  EXPECT_EQ(rig.model.opens, 2);  // once per command
  EXPECT_TRUE(rig.other.port.Accesses() == 0);
}

TEST(FtdiAdapter, ItsFailuresNameTheAdapter) {
  const struct Case {
    const char* what;
    bool busy;
    int failAt;
    CommandResult result;
    std::string error;
  } cases[] = {
      {"another program holds it", true, -1, CommandResult::kPortFailed,
       "The USB adapter ftdi:TAMSIM01 is in use by another program."},
      {"unplugged in the middle of the command", false, 3, CommandResult::kPortFailed,
       "The USB adapter ftdi:TAMSIM01 failed: The USB adapter stopped answering.\n"
       "The card may still be powered; take it out of the programmer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOnUsb rig({UsbAdapter{"ftdi:TAMSIM01", ""}});
    rig.model.busy = c.busy;
    rig.model.failAtExchange = c.failAt;
    rig.engine->FlashImage()->LoadFromLines({":020000000C945E", ":00000001FF"});
    EXPECT_EQ(rig.engine->Program(), c.result);
    EXPECT_EQ(rig.host.errors, std::vector<std::string>{c.error});
    EXPECT_FALSE(rig.model.open);
  }
}

}  // namespace
