// The simulated card behind the stand-in DLPortIO.dll: first through the library's two entries
// alone, then with the engine on the port path the Windows program takes (the registry's port,
// the DLPortIO binding). The PortPath tests run under stand_in_port_run, which describes the port
// and names their card file.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../CliFiles.h"
#include "CardEngine.h"
#include "CardFile.h"
#include "Clock.h"
#include "HexFileUnit.h"
#include "LinkOptions.h"
#include "NativeRegistry.h"
#include "PortDriverSource.h"
#include "TLpt.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCardVariable = "TAMRICK_STAND_IN_CARD";

std::string CardVariable() {
  char value[MAX_PATH * 4] = {};
  const DWORD length = GetEnvironmentVariableA(kCardVariable, value, sizeof value);
  return length < sizeof value ? std::string(value, length) : std::string();
}

// The programmer's lines through the library's entries, bit-banged as the card link does it:
// each SCK phase with one XTAL1 pulse, MISO read while SCK is high.
class Lines {
 public:
  explicit Lines(HMODULE library)
      : read_(reinterpret_cast<Read>(reinterpret_cast<void*>(GetProcAddress(library, "DlPortReadPortUchar")))),
        write_(reinterpret_cast<Write>(reinterpret_cast<void*>(GetProcAddress(library, "DlPortWritePortUchar")))) {}

  void PowerOnIntoProgramming() {
    Set(0);
    Set(kVcc);
    Set(kVcc | kReset);
    Clock();
    Set(kVcc);
  }
  void PowerOff() {
    Set(uint8_t(latch_ | kReset));
    Set(0);
  }
  // The four bytes of a serial instruction; the bytes the card sent back meanwhile.
  uint32_t Instruction(uint32_t frame) {
    uint32_t in = 0;
    for (int bit = 31; bit >= 0; --bit) in = in << 1 | Bit((frame >> bit) & 1);
    return in;
  }

 private:
  using Read = UCHAR(__stdcall*)(ULONG);
  using Write = void(__stdcall*)(ULONG, UCHAR);
  static constexpr uint8_t kVcc = 0x07, kXtal1 = 0x08, kReset = 0x10, kMosi = 0x20, kSck = 0x40;

  void Set(uint8_t latch) { write_(0x378, latch_ = latch); }
  void Clock() {
    Set(uint8_t(latch_ | kXtal1));
    Set(uint8_t(latch_ & ~kXtal1));
  }
  uint32_t Bit(bool out) {
    Set(out ? uint8_t(latch_ | kMosi) : uint8_t(latch_ & ~kMosi));
    Set(uint8_t(latch_ | kSck));
    Clock();
    const uint32_t in = (read_(0x379) & 0x40) ? 1 : 0;
    Set(uint8_t(latch_ & ~kSck));
    Clock();
    return in;
  }

  Read read_;
  Write write_;
  uint8_t latch_ = 0;
};

// A card file of its own for each test, named to the library through the environment.
class StandInCard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("stand-in-card-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    card = (dir / "card.txt").string();
    ASSERT_EQ(GetModuleHandleA("DLPortIO.dll"), nullptr);
    SetEnvironmentVariableA(kCardVariable, card.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA(kCardVariable, nullptr);
    fs::remove_all(dir);
  }

  fs::path dir;
  std::string card;
};

TEST_F(StandInCard, TheCardOfTheFileAnswersTheEntriesAndGoesBackIntoItAtPowerOff) {
  sim::WriteCardFile(card, sim::BlankCardFile(sim::Chip::kAt90s4414));
  const HMODULE library = LoadLibraryA("DLPortIO.dll");
  ASSERT_NE(library, nullptr);
  Lines lines(library);

  lines.PowerOnIntoProgramming();
  EXPECT_EQ(lines.Instruction(0xAC530000) >> 8 & 0xFF, 0x53u);  // Programming Enable's echo
  uint8_t signature[3];
  for (uint32_t i = 0; i < 3; ++i) signature[i] = uint8_t(lines.Instruction(0x30000000 | i << 8));
  EXPECT_EQ(std::vector<uint8_t>(signature, signature + 3), (std::vector<uint8_t>{0x1E, 0x92, 0x01}));

  // An internal EEPROM byte, polled until the card's self-timed write has ended.
  lines.Instruction(0xC00010A5);
  int polls = 0;
  while (uint8_t(lines.Instruction(0xA0001000)) != 0xA5 && ++polls < 10000) {
  }
  EXPECT_LT(polls, 10000);
  EXPECT_EQ(sim::ReadCardFile(card).eeprom[0x10], 0xFF);  // powered: not saved yet
  lines.PowerOff();
  EXPECT_EQ(sim::ReadCardFile(card).eeprom[0x10], 0xA5);  // the library is still loaded

  ASSERT_TRUE(FreeLibrary(library));
  const sim::CardFileContents saved = sim::ReadCardFile(card);
  EXPECT_EQ(saved.chip, sim::Chip::kAt90s4414);
  EXPECT_EQ(saved.eeprom[0x10], 0xA5);
  // Replaced whole, with no temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(StandInCard, ACardFileThatDoesNotLoadFailsTheLibraryAndStaysAsItWas) {
  const std::string damaged = "Tamrick simulated card 1\nchip Z80\nend\n";
  std::ofstream(card, std::ios::binary) << damaged;
  EXPECT_EQ(LoadLibraryA("DLPortIO.dll"), nullptr);
  EXPECT_EQ(cli_files::Slurp(card), damaged);
}

// What the engine is shown; every note and box fails the test.
class Host final : public SilentCardHost {
 public:
  void StatusText(const std::string& text) override {
    if (!text.empty()) lastStatus = text;
  }
  void Note(const std::string& text) override { ADD_FAILURE() << "note: " << text; }
  void Error(const std::string& text) override { ADD_FAILURE() << "error: " << text; }
  void Information(const std::string& text) override { ADD_FAILURE() << "information: " << text; }

  std::string lastStatus;
};

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

TEST(PortPath, TheEngineProgramsAndVerifiesTheCardThroughTheRegistrysPortAndDlPortIo) {
  const std::string card = CardVariable();
  ASSERT_FALSE(card.empty()) << "run under stand_in_port_run, which names the card file";
  sim::WriteCardFile(card, sim::BlankCardFile(sim::Chip::kAt90s8515));
  const fs::path images = fs::path(card).parent_path();
  const std::vector<uint8_t> flash = Pattern(100, 0x11), eeprom = Pattern(40, 0x80);
  std::ofstream(images / "flash.hex", std::ios::binary) << cli_files::Hex(0, flash);
  std::ofstream(images / "eeprom.hex", std::ios::binary) << cli_files::Hex(0, eeprom);

  PulseClock = true;
  Host host;
  SteadyClock clock;
  NativeRegistry registry;
  const std::unique_ptr<PortDriverSource> drivers = PortDriverSource::Host();
  EngineServices services{{host, clock, nullptr, nullptr}};
  services.lpt.family = SystemFamily::Host();
  services.lpt.registry = &registry;
  services.lpt.drivers = drivers.get();
  {
    TCardEngine engine(services);
    ASSERT_TRUE(services.lpt.family.RunningNT());
    ASSERT_TRUE(engine.OpenPort()) << engine.PortOpenFailure();
    EXPECT_EQ(engine.Port()->PortAddress(0), 0x378u);
    engine.CreateImages();
    engine.FlashImage()->LoadFromFile((images / "flash.hex").string());
    engine.IntImage()->LoadFromFile((images / "eeprom.hex").string());
    engine.Link().VerifyAfterProgramming = true;

    EXPECT_EQ(engine.Program(), CommandResult::kSucceeded) << host.lastStatus;
    // Saved at the command's power-off, while the library is loaded.
    const sim::CardFileContents programmed = sim::ReadCardFile(card);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), programmed.flash.begin()));
    EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), programmed.eeprom.begin()));
    EXPECT_EQ(programmed.flash[flash.size()], 0xFF);

    EXPECT_EQ(engine.VerifyCard(), CommandResult::kSucceeded) << host.lastStatus;
    engine.Close();
  }
  EXPECT_EQ(GetModuleHandleA("DLPortIO.dll"), nullptr);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), sim::ReadCardFile(card).flash.begin()));
}

}  // namespace
