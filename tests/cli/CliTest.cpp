// tamrick-cli run as a process on simulated card files, as a script would run it.
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CardFile.h"
#include "HexFileUnit.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Intel HEX text with one data record at `address` and the end record.
std::string Hex(uint16_t address, const std::vector<uint8_t>& bytes, bool badChecksum = false) {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X00", unsigned(bytes.size()), address);
  std::string line = head;
  unsigned sum = unsigned(bytes.size()) + (address >> 8) + (address & 0xFF);
  for (uint8_t b : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
    sum += b;
  }
  char check[3];
  std::snprintf(check, sizeof check, "%02X", (0x100 - (sum & 0xFF) + (badChecksum ? 1 : 0)) & 0xFF);
  return line + check + "\n:00000001FF\n";
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) / (std::string("cli-") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    // The data directory's registry file stays inside the test's folder.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    card = (dir / "card.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }

  // Runs tamrick-cli with `arguments` (already quoted where needed), no terminal on any side.
  Result Run(const std::string& arguments) {
    const std::string command = std::string("'") + TAMRICK_CLI + "' " + arguments + " >'" + (dir / "out").string() +
                                "' 2>'" + (dir / "err").string() + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
  }
  Result RunSim(const std::string& arguments) { return Run("--sim='" + card + "' " + arguments); }

  sim::CardFileContents Card() { return sim::ReadCardFile(card); }

  fs::path dir;
  std::string card;
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << "missing: " << (part) << "\nin:\n" << (text)

TEST_F(CliTest, ArgumentErrorsExitTwoAndHelpAndVersionZero) {
  Write("flash.hex", Hex(0, {1, 2}));
  const struct {
    std::string arguments;
    int code;
    std::string output;  // in standard output or standard error
  } cases[] = {
      {"--help", 0, "program"},
      {"--version", 0, "1.00"},
      {"", 2, "A subcommand is required"},
      {"frobnicate", 2, "A subcommand is required"},
      {"--sim program --flash '" + (dir / "missing.hex").string() + "'", 2, "missing.hex"},
      {"--sim --chip 9999 id", 2, "--chip"},
      {"--sim-chip 4414 id", 2, "--sim"},
      {"--sim --port 0x278 id", 2, "error: No such port: 0x278 (found: SIM 0x0378)"},
      {"--sim --port parport7 id", 2, "error: No such port: parport7"},
      {"--sim --port sim --quiet id", 0, "signature 1E 93 01"},
      {"--sim erase", 2, "error: erase asks for a confirmation on the terminal, and there is none: give --yes"},
      {"--sim program", 2, "note: Nothing to do..."},
      {"--sim --trace '" + (dir / "no" / "trace.txt").string() + "' id", 2, "cannot write the trace file"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.out << r.err;
    EXPECT_HAS(r.out + r.err, c.output);
  }
}

TEST_F(CliTest, PortsAndIdOnNewCardFilesOfEachChip) {
  Result r = Run("--sim ports");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "SIM 0x0378\nSimulated card: 0 port accesses, 0.000 s of card time.\n");

  r = RunSim("--sim-chip 4414 id");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "Atmel AT90S4414 4Kb Flash. signature 1E 92 01\n");
  EXPECT_EQ(r.err, "");
  // The card file now exists and its chip decides over --sim-chip.
  EXPECT_EQ(Card().chip, sim::Chip::kAt90s4414);
  r = RunSim("--sim-chip 8515 --quiet --port 0x378 id");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Atmel AT90S4414 4Kb Flash. signature 1E 92 01\n");

  fs::remove(card);
  r = RunSim("id");
  EXPECT_EQ(r.code, 0);
  EXPECT_HAS(r.out, "Atmel AT90S8515 8Kb Flash. signature 1E 93 01\n");
}

// --sim-strict: a card the default link cannot program (exit code 1, never a false success), which
// --datasheet-timing programs and erases; the card file keeps the setting.
TEST_F(CliTest, StrictCardTakesOnlyTheDatasheetTiming) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F, 0xEF, 0x01, 0xBB}));
  Result r = RunSim("--sim-strict --sim-chip 4414 program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_HAS(r.err, "No device found at selected LPT port");
  EXPECT_HAS(r.out, "Programming error.\n");
  sim::CardFileContents c = Card();
  EXPECT_TRUE(c.strict);
  EXPECT_EQ(c.chip, sim::Chip::kAt90s4414);
  EXPECT_EQ(c.flash[0x10], 0xFF);

  r = RunSim("--datasheet-timing program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "Device programmed.\n");
  c = Card();
  EXPECT_TRUE(c.strict);
  EXPECT_EQ(c.flash[0x13], 0xBB);

  r = RunSim("--datasheet-timing erase --yes");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Card().flash[0x13], 0xFF);
  EXPECT_EQ(RunSim("erase --yes").code, 1);
}

TEST_F(CliTest, ProgramAndErasePersistInTheCardFile) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F, 0xEF, 0x01, 0xBB}));
  const fs::path eeprom = Write("int.hex", Hex(0x1FE, {0xA5, 0x5A}, /*badChecksum=*/true));

  Result r = RunSim("program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "Programming...\n");
  EXPECT_HAS(r.out, "Programming flash...\n");
  EXPECT_HAS(r.out, "  flash            100%\n");
  EXPECT_HAS(r.out, "Device programmed.\n");
  sim::CardFileContents c = Card();
  EXPECT_EQ(c.flash[0x10], 0x0F);
  EXPECT_EQ(c.flash[0x13], 0xBB);
  EXPECT_EQ(c.lock, 0x06) << "no --lock, no lock bits";

  // A second run: the internal EEPROM alone does no erase, so the flash of the first run stays.
  r = RunSim("program --int '" + eeprom.string() + "' --lock");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.err, "warning: " + eeprom.string() + ": 1 record(s) with a wrong checksum");
  c = Card();
  EXPECT_EQ(c.flash[0x10], 0x0F);
  EXPECT_EQ(c.eeprom[0x1FE], 0xA5);
  EXPECT_EQ(c.eeprom[0x1FF], 0x5A);
  EXPECT_EQ(c.lock, 0x00);

  r = RunSim("erase --yes");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "Erasing chip...\nChip erased...\n");
  c = Card();
  EXPECT_EQ(c.flash[0x10], 0xFF);
  EXPECT_EQ(c.eeprom[0x1FE], 0xFF);
  EXPECT_EQ(c.lock, 0x06);
}

// --fast takes the fast path for this run: the external EEPROM a page at a time, only the pages that differ.
TEST_F(CliTest, ProgramFastWritesTheExternalEepromPageByPage) {
  const fs::path ext = Write("ext.hex", Hex(0x0123, {0x11, 0x22, 0x33}));
  Result r = RunSim("program --fast --ext '" + ext.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "Device programmed.\n");
  sim::CardFileContents c = Card();
  ASSERT_EQ(c.bus.size(), 8192u);
  EXPECT_EQ(c.bus[0x0123], 0x11);
  EXPECT_EQ(c.bus[0x0125], 0x33);
  EXPECT_EQ(c.bus[0x0122], 0xFF);
  // Absent 24C64: the fast loader notices even though the image holds nothing but the bytes a blank part has.
  const fs::path blank = Write("blank.hex", Hex(0x0000, {0xFF}));
  c.faults.no24c64 = true;
  sim::WriteCardFile(card, c);
  r = RunSim("program --fast --ext '" + blank.string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_HAS(r.err, "No external eeprom answered.");
}

TEST_F(CliTest, BadFilesExitTwoAndLeaveTheCardFileAlone) {
  const fs::path good = Write("good.hex", Hex(0, {1, 2, 3}));
  const fs::path bad = Write("bad.hex", ":0100000001FE\nnot a record\n");
  ASSERT_EQ(RunSim("--quiet id").code, 0);
  const std::string before = Slurp(card);

  Result r = RunSim("program --flash '" + good.string() + "' --int '" + bad.string() + "'");
  EXPECT_EQ(r.code, 2);
  EXPECT_HAS(r.err, "error: " + bad.string() + ": Line 2 is not a valid Intel HEX record");
  EXPECT_EQ(r.out.find("Programming"), std::string::npos) << "the card is not touched";
  EXPECT_EQ(Slurp(card), before);

  // A damaged card file, or one whose 24C64 is of another size, is reported and never overwritten.
  const struct {
    std::string text, error;
  } damaged[] = {
      {std::regex_replace(before, std::regex("lock 06"), "lock 6"), card + ": line 3: lock bits \"6\""},
      {before.substr(0, before.find("bus 8192")) + "bus 1\nFF\nend\n",
       card + ": the card file's bus memory has 1 bytes, the card's device 8192"},
  };
  for (const auto& d : damaged) {
    Write("card.txt", d.text);
    r = RunSim("program --flash '" + good.string() + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_HAS(r.err, "error: " + d.error);
    EXPECT_EQ(Slurp(card), d.text);
  }
}

TEST_F(CliTest, EmptySlotAndCardPulledMidRunFailWithOne) {
  const fs::path flash = Write("flash.hex", Hex(0, std::vector<uint8_t>(64, 0x12)));
  ASSERT_EQ(RunSim("--quiet id").code, 0);
  std::string text = Slurp(card);
  Write("card.txt", std::regex_replace(text, std::regex("\nend\n"), "\nfault pull-out-after 0\nend\n"));

  Result r = RunSim("id");
  EXPECT_EQ(r.code, 1);
  EXPECT_HAS(r.err, "error: No device found at selected LPT port");
  r = RunSim("program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_HAS(r.out, "Programming error.\n");
  EXPECT_HAS(Slurp(card), "\nfault pull-out-after 0\nend\n");

  // Pulled out while the flash is written (after about half of its 64 bytes).
  Write("card.txt", std::regex_replace(text, std::regex("\nend\n"), "\nfault pull-out-after 200000\nend\n"));
  r = RunSim("program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_HAS(r.out, "Programming error.\n");
  EXPECT_HAS(r.err, "error: ");
  const sim::CardFileContents c = Card();
  EXPECT_EQ(c.flash[0], 0x12);
  EXPECT_EQ(c.flash[63], 0xFF);
  EXPECT_EQ(c.faults.pullOutAfter, 200000u);
}

TEST_F(CliTest, TraceHasEveryPortAccessInOrder) {
  const fs::path flash = Write("flash.hex", Hex(0, {0xAB, 0xCD}));
  const fs::path trace = dir / "trace.txt";
  // Without the verify, which would read the whole flash back: a short trace.
  const Result r = RunSim("--trace '" + trace.string() + "' program --no-verify --flash '" + flash.string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  std::smatch count;
  ASSERT_TRUE(std::regex_search(r.out, count, std::regex("Simulated card: (\\d+) port accesses"))) << r.out;

  std::ifstream in(trace);
  const std::regex line("(\\d+) ([RW]) (037[89]) ([0-9A-F]{2})");
  std::string text;
  uint64_t lines = 0, last = 0, writes = 0;
  bool ordered = true, wellFormed = true;
  while (std::getline(in, text)) {
    std::smatch m;
    wellFormed = wellFormed && std::regex_match(text, m, line);
    if (!m.empty()) {
      const uint64_t time = std::stoull(m[1]);
      ordered = ordered && time >= last;
      last = time;
      writes += m[2] == "W";
    }
    ++lines;
  }
  EXPECT_TRUE(wellFormed);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(lines, std::stoull(count[1]));
  EXPECT_GT(writes, lines / 2);
}

TEST_F(CliTest, ProgramsAllThreeExampleImages) {
  const std::string examples = std::string(TAMRICK_SOURCE_DIR) + "/examples/";
  const Result r = RunSim("--quiet program --flash '" + examples + "flash.hex' --int '" + examples +
                          "inteeprom.hex' --ext '" + examples + "exteeprom.hex' --lock");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const sim::CardFileContents c = Card();
  const struct {
    const char* file;
    int size;
    const std::vector<uint8_t>& memory;
  } images[] = {{"flash.hex", 8192, c.flash}, {"inteeprom.hex", 512, c.eeprom}, {"exteeprom.hex", 8192, c.bus}};
  for (const auto& image : images) {
    THexFile hex(nullptr, image.size);
    hex.LoadFromFile(QString::fromStdString(examples + image.file));
    int differ = 0;
    for (int a = 0; a < image.size; ++a) differ += image.memory[size_t(a)] != hex.ByteAt(a >> 8, a & 0xFF);
    EXPECT_EQ(differ, 0) << image.file;
  }
  EXPECT_EQ(c.lock, 0x00);
}

// Read and verify on a card file: what program wrote reads back, verify agrees, and a byte changed
// in the file makes verify name it and exit 1.
TEST_F(CliTest, ReadAndVerifyTheFlashAndInternalEeprom) {
  const fs::path flash = Write("flash.hex", Hex(0x0100, {0x12, 0x34, 0xFF, 0x7F}));
  const fs::path eeprom = Write("eeprom.hex", Hex(0x01F0, {0x80, 0x00, 0x56}));
  Result r = RunSim("--quiet program --flash '" + flash.string() + "' --int '" + eeprom.string() + "'");
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  const fs::path flashOut = dir / "flash-read.hex", eepromOut = dir / "eeprom-read.hex";
  r = RunSim("read --flash '" + flashOut.string() + "' --int '" + eepromOut.string() + "'");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_HAS(r.out, "Card read.\n");
  THexFile written(nullptr, 8192), read(nullptr, 8192);
  written.LoadFromFile(QString::fromStdString(flash.string()));
  read.LoadFromFile(QString::fromStdString(flashOut.string()));
  for (int a = 0; a < 8192; ++a) ASSERT_EQ(read.ByteAt(a >> 8, a & 0xFF), written.ByteAt(a >> 8, a & 0xFF)) << a;
  EXPECT_HAS(Slurp(eepromOut), ":1001F000800056FFFFFFFFFFFFFFFFFFFFFFFFFF");

  r = RunSim("--quiet verify --flash '" + flash.string() + "' --int '" + eeprom.string() + "'");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  sim::CardFileContents c = Card();
  c.flash[0x0103] = 0x7E;
  sim::WriteCardFile(card, c);
  r = RunSim("verify --flash '" + flash.string() + "' --int '" + eeprom.string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_HAS(r.err, "error: Verify failed. flash: 1 byte differs 0x0103: expected 7F, found 7E\n");
  EXPECT_HAS(r.out, "Verify failed.\n");
}

TEST_F(CliTest, ReadAndVerifyRefuseALockedCardAndTheExternalEepromWithoutConsent) {
  const fs::path flash = Write("flash.hex", Hex(0, {0x12}));
  ASSERT_EQ(RunSim("--quiet program --flash '" + flash.string() + "' --lock").code, 0);
  for (const std::string command : {"read --flash '" + (dir / "out.hex").string() + "'", "verify --flash '" + flash.string() + "'"}) {
    const Result r = RunSim(command);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_HAS(r.err, "error: The card is locked. Erase it before programming it.\n");
  }
  EXPECT_FALSE(fs::exists(dir / "out.hex"));

  const struct {
    std::string arguments;
    std::string error;
  } usage[] = {
      {"read --ext '" + (dir / "ext.hex").string() + "'", "--ext requires --erase-ok"},
      {"verify --ext '" + flash.string() + "'", "--ext requires --erase-ok"},
      {"read", "error: read: give at least one of --flash, --int and --ext"},
  };
  for (const auto& u : usage) {
    const Result r = RunSim(u.arguments);
    EXPECT_EQ(r.code, 2) << u.arguments;
    EXPECT_HAS(r.out + r.err, u.error);
  }
  EXPECT_EQ(Card().lock, 0x00) << "the card was not touched";
}

TEST_F(CliTest, NoPortMeansAStartUpErrorAndExitTwo) {
  if (fs::exists("/dev/parport0")) GTEST_SKIP() << "this machine has a parallel port";
  const Result r = Run("id");
  EXPECT_EQ(r.code, 2);
  EXPECT_HAS(r.err, "error: ");
  EXPECT_EQ(r.out, "");
}

}  // namespace
