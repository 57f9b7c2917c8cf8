// tamrick-cli on the emulated FT232R (scripts/with-emulated-ftdi) through --port ftdi: its own
// discovery through libftdi1, no --sim, the card in a card file behind the chip; and the failures a
// person meets with a real adapter, each with what to do.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "../CliFiles.h"
#include "CardFile.h"

namespace {

namespace fs = std::filesystem;
using cli_files::Hex;
using cli_files::Result;
using cli_files::Slurp;

const std::string kScript = std::string(TAMRICK_SOURCE_DIR) + "/scripts/with-emulated-ftdi";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

#define EXPECT_HAS(text, part) \
  EXPECT_NE((text).find(part), std::string::npos) << "missing: " << (part) << "\nin:\n" << (text)

class CliOnFtdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir =
        fs::path(::testing::TempDir()) / (std::string("cli-on-ftdi-") + info->name() + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("TAMRICK_EMULATED_FTDI", EMULATED_FTDI, 1);
    card = (dir / "card.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  Result Shell(const std::string& command) {
    const std::string full =
        command + " >" + Quote((dir / "out").string()) + " 2>" + Quote((dir / "err").string()) + " </dev/null";
    const int status = std::system(full.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
  }
  // tamrick-cli with `arguments` while the emulated chip is attached.
  Result Run(const std::string& arguments, const std::string& scriptOptions = "") {
    return Shell(Quote(kScript) + " " + scriptOptions + " " + Quote(card) + " -- " + Quote(TAMRICK_CLI) + " " +
                 arguments);
  }
  // The same card through the simulated port, to set it up.
  Result Sim(const std::string& arguments) {
    return Shell(Quote(TAMRICK_CLI) + " --sim=" + Quote(card) + " " + arguments);
  }

  fs::path dir;
  std::string card;
};

TEST_F(CliOnFtdiTest, PortsIdentifyAndReadTheInternalEepromThroughTheAdapter) {
  const fs::path eeprom = Write("eeprom.hex", Hex(0x01F0, {0x80, 0x00, 0x56}));
  ASSERT_EQ(Sim("--quiet program --int " + Quote(eeprom.string())).code, 0);

  Result r = Run("ports");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ftdi:TAMSIM01 (default)\n");

  r = Run("--port ftdi id");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Port: USB adapter ftdi:TAMSIM01\nAtmel AT90S8515 8Kb Flash. signature 1E 93 01\n");

  const fs::path read = dir / "read.hex";
  r = Run("--quiet --port ftdi:TAMSIM01 read --int " + Quote(read.string()));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string text = Slurp(read);
  EXPECT_HAS(text, ":1001F000800056FFFFFFFFFFFFFFFFFFFFFFFFFF");
}

// Pseudo-random bytes; the flash's avoid 0xFF so that every byte is written.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed, bool noErased) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525 + 1013904223;
    b = uint8_t(seed >> 24);
    if (noErased && b == 0xFF) b = 0xFE;
  }
  return bytes;
}

// All three memories through the adapter: Program (verified, as by default), then Read of each
// compared with the card file, Verify, and the fast path over a card that holds other data.
TEST_F(CliOnFtdiTest, ProgramReadAndVerifyAllThreeMemoriesThroughTheAdapter) {
  const std::vector<uint8_t> flash = Pattern(2048, 1, true), eeprom = Pattern(512, 2, false),
                             ext = Pattern(8192, 3, false);
  const std::string images = " --flash " + Quote(Write("flash.hex", Hex(0, flash)).string()) + " --int " +
                             Quote(Write("int.hex", Hex(0, eeprom)).string()) + " --ext " +
                             Quote(Write("ext.hex", Hex(0, ext)).string());
  Result r = Run("--quiet --port ftdi program" + images);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  sim::CardFileContents held = sim::ReadCardFile(card);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), held.flash.begin()));
  EXPECT_EQ(held.eeprom, eeprom);
  EXPECT_EQ(held.bus, ext);

  r = Run("--quiet --port ftdi read --flash " + Quote((dir / "f.bin").string()) + " --int " +
          Quote((dir / "i.bin").string()) + " --ext " + Quote((dir / "e.bin").string()) + " --erase-ok");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string readFlash = Slurp(dir / "f.bin");
  ASSERT_EQ(readFlash.size(), 8192u);
  EXPECT_EQ(std::vector<uint8_t>(readFlash.begin(), readFlash.begin() + 2048), flash);
  EXPECT_EQ(readFlash.substr(2048), std::string(8192 - 2048, '\xFF'));
  const std::string readInt = Slurp(dir / "i.bin"), readExt = Slurp(dir / "e.bin");
  EXPECT_EQ(std::vector<uint8_t>(readInt.begin(), readInt.end()), eeprom);
  EXPECT_EQ(std::vector<uint8_t>(readExt.begin(), readExt.end()), ext);

  // Reading the external EEPROM erased the controller: the flash and internal EEPROM differ now.
  r = Run("--quiet --port ftdi verify --ext " + Quote((dir / "ext.hex").string()) + " --erase-ok");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  r = Run("--quiet --port ftdi verify --flash " + Quote((dir / "flash.hex").string()));
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_HAS(r.err, "Verify failed.");

  held = sim::ReadCardFile(card);
  held.bus = Pattern(8192, 7, false);
  sim::WriteCardFile(card, held);
  r = Run("--quiet --port ftdi program --fast" + images);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  held = sim::ReadCardFile(card);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), held.flash.begin()));
  EXPECT_EQ(held.eeprom, eeprom);
  EXPECT_EQ(held.bus, ext);
  r = Run("--quiet --port ftdi verify" + images + " --erase-ok");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// The trace of a USB run reads as a parallel port's: writes of 0000, reads of 0001 with MISO in bit 6.
TEST_F(CliOnFtdiTest, TheTraceShowsThePinBytesAsPortAccesses) {
  const fs::path trace = dir / "trace.txt";
  const Result r = Run("--quiet --port ftdi --trace " + Quote(trace.string()) + " id");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string text = Slurp(trace);
  EXPECT_HAS(text, " W 0000 07\n");  // the supply on
  EXPECT_HAS(text, " R 0001 40\n");
  EXPECT_HAS(text, " R 0001 00\n");
  EXPECT_EQ(text.find(" 0378 "), std::string::npos);
  // The card's lines at 0 last, before the chip is given back.
  ASSERT_GT(text.size(), 9u);
  EXPECT_EQ(text.substr(text.size() - 11), " W 0000 00\n") << text.substr(text.size() - 40);
}

TEST_F(CliOnFtdiTest, FailuresSayWhatToDo) {
  const struct {
    const char* what;
    const char* script;
    const char* port;
    int code;
    const char* message;
  } cases[] = {
      {"no permission on the device", "--refused", "ftdi", 2,
       "error: No permission to open the USB adapter ftdi:TAMSIM01. Install the package's udev rule "
       "(/lib/udev/rules.d/60-tamrick-ftdi.rules"},
      {"a serial number that is not there", "", "ftdi:A10K3Z9Q", 2,
       "error: No such port: ftdi:A10K3Z9Q (USB adapters found: ftdi:TAMSIM01)"},
      {"a chip left in another mode", "--not-bitbang", "ftdi", 1,
       "error: The USB adapter ftdi:TAMSIM01 did not enter synchronous bit-bang mode"},
      {"unplugged mid-command", "--unplug-after 200000", "ftdi", 1,
       "error: The USB adapter ftdi:TAMSIM01 failed: it stopped answering: it was unplugged, or its cable is "
       "loose.\n  The card may still be powered; take it out of the programmer."},
      {"the kernel's serial driver, detached", "--kernel-driver", "ftdi", 0, ""},
      {"the kernel's serial driver, stuck", "--kernel-driver-stuck", "ftdi", 1,
       "error: The kernel's serial driver (ftdi_sio) holds the USB adapter ftdi:TAMSIM01 and libftdi could not "
       "detach it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Run(std::string("--port ") + c.port + " id", c.script);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_HAS(r.err, c.message);
  }
  // Another program holds the adapter for as long as the command runs.
  const Result r = Shell(Quote(kScript) + " " + Quote(card) + " -- " + Quote(HOLD_FTDI) + " TAMSIM01 -- " +
                         Quote(TAMRICK_CLI) + " --port ftdi id");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_HAS(r.err, "error: The USB adapter ftdi:TAMSIM01 is in use by another program.");
}

}  // namespace
