// What tamrick-cli tells: -v and -vv, the log of --log, the summary that ends a program run, and
// --help. Run as a process on simulated card files, in the card's virtual time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../CliFiles.h"
#include "CardFile.h"

namespace {

namespace fs = std::filesystem;

using cli_files::Hex;
using cli_files::Result;
using cli_files::Slurp;

#define EXPECT_HAS(text, part) \
  EXPECT_NE((text).find(part), std::string::npos) << "missing: " << (part) << "\nin:\n" << (text)
#define EXPECT_LACKS(text, part) \
  EXPECT_EQ((text).find(part), std::string::npos) << "unexpected: " << (part) << "\nin:\n" << (text)

class CliOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) / (std::string("cli-out-") + info->name() + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    card = (dir / "card.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }

  // tamrick-cli on the card file, no terminal on any side.
  Result Run(const std::string& arguments) {
    const std::string command = "'" + std::string(TAMRICK_CLI) + "' --sim='" + card + "' " + arguments + " >'" +
                                (dir / "out").string() + "' 2>'" + (dir / "err").string() + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
  }

  fs::path dir;
  std::string card;
};

// The data records of Hex, to join with another image's.
std::string Records(uint16_t address, const std::vector<uint8_t>& bytes) {
  const std::string text = Hex(address, bytes);
  return text.substr(0, text.find(":00000001FF"));
}

// The lines of the default output: status texts, progress lines and the simulated card's count.
bool Terse(const std::string& out) {
  static const std::regex line("([^ ][^\n]*|  (flash|internal eeprom|external eeprom) +[0-9]+%)");
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);)
    if (!std::regex_match(text, line)) return false;
  return true;
}

TEST_F(CliOutputTest, VerbosityShowsTheLinksStepsAndTheDefaultStaysTerse) {
  // Bytes in two pages of the 24C64, holes of 0xFF in the flash.
  const std::string flash = Write("flash.hex", Hex(0x0100, {0x12, 0xFF, 0x34}));
  const std::string ext = Write("ext.hex", Records(0x0120, {0x11, 0x22}) + Hex(0x0300, {0x33}));
  const std::string program = "program --fast --yes --flash '" + flash + "' --ext '" + ext + "'";
  const struct {
    std::string arguments;
    int level;
  } runs[] = {
      {program, 0}, {"-v " + program, 1}, {"-vv " + program, 2}, {"-v -v " + program, 2}, {program + " -vv", 2}};
  const char* const steps[] = {
      "  power on: supply, short reset pulse\n",
      "  identify: attempt 1: echo 53, the card is in programming mode\n",
      "  signature 1E 93 01: AT90S8515 (external eeprom: 8192 bytes, as AT90S8515 was selected)\n",
      "  chip erase: flash, internal eeprom and lock bits (the datasheet's wait)\n",
      "  card loader: ",
      "  fast loader: RESET released, the loader starts\n",
      "  external eeprom block 00 (0x0000): 0 pages of 32 bytes written, 8 held already\n",
      "  external eeprom block 01 (0x0100): 1 pages of 32 bytes written, 7 held already\n",
      "  external eeprom block 03 (0x0300): 1 pages of 32 bytes written, 7 held already\n",
      "  flash: 2 bytes written, 8190 FF bytes skipped (erased already)\n",
      "  flash: 8192 bytes read\n",
      "  power off\n"};
  const char* const pages[] = {"  flash page 01 (0x0100): 2 bytes written, 254 FF bytes skipped\n",
                               "  external eeprom page 0x0120: 32 bytes written\n",
                               "  external eeprom page 0x0140: held already\n", "  flash page 00 read\n"};
  std::string quietErr;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.arguments);
    fs::remove(card);
    const Result r = Run(run.arguments);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "the steps go to standard output";
    EXPECT_HAS(r.out, "Device programmed.\n");
    EXPECT_EQ(Terse(r.out), run.level == 0) << r.out;
    for (const char* step : steps) {
      if (run.level >= 1)
        EXPECT_HAS(r.out, step);
      else
        EXPECT_LACKS(r.out, step);
    }
    for (const char* page : pages) {
      if (run.level >= 2)
        EXPECT_HAS(r.out, page);
      else
        EXPECT_LACKS(r.out, page);
    }
  }

  // Each attempt and what it read: a strict card answers nothing until the datasheet's timing.
  sim::CardFileContents strict = sim::BlankCardFile(sim::Chip::kAt90s8515);
  strict.strict = true;
  sim::WriteCardFile(card, strict);
  Result r = Run("-v id");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("  identify: attempt 33: echo [0-9A-F]{2} instead of 53; reset pulse\n"
                                          "  identify: no answer; a power cycle, then once more\n"
                                          "  power off\n"
                                          "  power on: supply, reset pulse\n"
                                          "  identify: attempt 1: echo [0-9A-F]{2} instead of 53; reset pulse\n")))
      << r.out;
  EXPECT_HAS(r.out,
             "  identify: no answer; once more with the datasheet's timing\n"
             "  identify: attempt 1: echo 53, the card is in programming mode\n");

  // Reading the external EEPROM: each block as it is read.
  r = Run("-v read --erase-ok --ext '" + (dir / "read.hex").string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "  external eeprom block 1F (0x1F00): 8 pages read, each confirmed by the card's compare\n");

  r = Run("--quiet -v id");
  EXPECT_EQ(r.code, 2);
  EXPECT_HAS(r.err, "--quiet");
}

// The summary counts what was sent to the card, not the images' sizes, and says what got there
// before a failure; its time is the card's virtual time.
TEST_F(CliOutputTest, ProgramEndsWithTheBytesWrittenAndTheTime) {
  // Four bytes other than 0xFF in the flash image; five in the internal EEPROM's.
  const std::string flash = Write("flash.hex", Hex(0x0010, {0x12, 0xFF, 0x34, 0xFF, 0xFF, 0x56, 0x7F}));
  const std::string eeprom = Write("int.hex", Hex(0x0040, {0x01, 0xFF, 0x02, 0x03, 0xFF, 0x04, 0x05}));
  const std::string ext = Write("ext.hex", Records(0x0000, {0xA1}) + Hex(0x1FE0, {0xA2}));
  const std::string images = "--flash '" + flash + "' --int '" + eeprom + "' --ext '" + ext + "'";
  const struct {
    std::string arguments;
    std::string summary;
  } runs[] = {
      // The standard writer writes every internal EEPROM byte.
      {"program --no-verify --flash '" + flash + "' --int '" + eeprom + "'",
       "Written: flash 4 bytes, internal eeprom 512 bytes. Time: "},
      // The fast path writes only what differs: the erased EEPROM's FF bytes stay, and of the 24C64
      // the two pages that hold the image's bytes.
      {"program --fast " + images + " --lock",
       "Written: flash 4 bytes, internal eeprom 5 bytes, external eeprom 64 bytes, lock bits. Time: "},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.arguments);
    fs::remove(card);
    const Result r = Run(run.arguments);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex("Device programmed.\n" + std::regex_replace(run.summary, std::regex("[.]"), "\\.") +
                   "([0-9]+)\\.([0-9]) s\\.\nSimulated card: [0-9]+ port accesses, "
                   "([0-9.]+) s of card time\\.\n$")))
        << r.out;
    // The command's time is nearly all of the card's.
    const double seconds = std::stod(m[1].str() + "." + m[2].str());
    EXPECT_NEAR(seconds, std::stod(m[3]), 0.11);
  }
  // The 24C64 already holds the image (an erase clears only the controller): nothing to write.
  ASSERT_EQ(Run("erase --yes").code, 0);
  Result r = Run("program --fast --yes --ext '" + ext + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "Written: external eeprom 0 bytes. Time: ");

  // Pulled out while the flash is written: what got there, and nothing that did not.
  const std::string many = Write("many.hex", Hex(0, std::vector<uint8_t>(64, 0x12)));
  sim::CardFileContents c = sim::BlankCardFile(sim::Chip::kAt90s8515);
  c.faults.pullOutAfter = 200000;
  sim::WriteCardFile(card, c);
  r = Run("program --flash '" + many + "'");
  EXPECT_EQ(r.code, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m,
                                std::regex("Programming error\\.\nWritten before the failure: flash ([0-9]+) "
                                           "bytes\\. Time: [0-9.]+ s\\.\n")))
      << r.out;
  const sim::CardFileContents pulled = sim::ReadCardFile(card);
  const long onCard = std::count(pulled.flash.begin(), pulled.flash.end(), 0x12);
  ASSERT_GT(onCard, 0);
  // The last byte sent may have gone to an empty slot.
  EXPECT_GE(std::stol(m[1]), onCard);
  EXPECT_LE(std::stol(m[1]), onCard + 1);

  c.faults.pullOutAfter = 0;
  sim::WriteCardFile(card, c);
  r = Run("program --flash '" + many + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_HAS(r.out, "Programming error.\nWritten before the failure: nothing. Time: ");

  r = Run("--quiet program --flash '" + many + "'");
  EXPECT_EQ(r.out, "");
}

TEST_F(CliOutputTest, TheLogKeepsEachRunsLinesAfterAHeader) {
  const std::string flash = Write("flash.hex", Hex(0x10, {0x0F, 0xEF}, /*badChecksum=*/true));
  const std::string log = (dir / "run log.txt").string();
  Result r = Run("--log '" + log + "' -v program --flash '" + flash + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.err, "warning: ");
  const std::string first = Slurp(log);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m,
                                std::regex("^--- [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4} "
                                           "tamrick-cli 1\\.00: [^\n]*tamrick-cli --sim=[^ ]+ --log '[^\n]*run "
                                           "log\\.txt' -v program --flash [^\n]*\n")))
      << first;
  // The warning came before anything on standard output, and the log is what a script got.
  EXPECT_EQ(first.substr(m.length()), r.err + r.out);
  EXPECT_HAS(first, "  identify: attempt 1: echo 53");

  // A second run is appended; a failing one says why.
  sim::CardFileContents c = sim::ReadCardFile(card);
  c.faults.pullOutAfter = 0;
  sim::WriteCardFile(card, c);
  r = Run("--log '" + log + "' id");
  EXPECT_EQ(r.code, 1);
  const std::string both = Slurp(log);
  ASSERT_EQ(both.substr(0, first.size()), first);
  const std::string second = both.substr(first.size());
  EXPECT_TRUE(std::regex_search(second, std::regex("^--- [^\n]* tamrick-cli 1\\.00: [^\n]* id\n"))) << second;
  EXPECT_HAS(second, "error: No device found at selected LPT port\n");
  EXPECT_HAS(second, "Simulated card: ");
}

TEST_F(CliOutputTest, ALogThatCannotBeWrittenIsRefusedBeforeTheCard) {
  const std::string flash = Write("flash.hex", Hex(0x10, {0x0F}));
  ASSERT_EQ(Run("--quiet program --flash '" + flash + "'").code, 0);
  const std::string before = Slurp(card);
  const std::string image = Slurp(flash);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "link");
  const struct {
    std::string log;
    std::string error;
  } cases[] = {
      {(dir / "folder").string(), "it is a folder"},
      {(dir / "link").string(), "it is a folder"},
      {(dir / "fifo").string(), "it is a named pipe"},
      {"/dev/null", "it is a device"},
      {(dir / "none" / "log.txt").string(), "its folder does not exist"},
      {flash, "--log would overwrite " + flash + ", the file given to --flash"},
      {card, card + " is given twice, to --sim and --log"},
      {"", "--log: an empty file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    const Result r = Run("--log '" + c.log + "' program --flash '" + flash + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_HAS(r.err, "error: ");
    EXPECT_HAS(r.err, "--log");
    EXPECT_HAS(r.err, c.error);
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_EQ(Slurp(card), before);
    EXPECT_EQ(Slurp(flash), image);
  }
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(CliOutputTest, EachSubcommandsHelpNamesItsValuesAndListsTheGlobalOptions) {
  for (const char* sub : {"ports", "id", "program", "erase", "read", "verify", "install-driver"}) {
    SCOPED_TRACE(sub);
    const Result r = Run(std::string(sub) + " --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_HAS(r.out, std::string("Usage: tamrick-cli [GLOBAL OPTIONS] ") + sub + " [OPTIONS]\n");
    EXPECT_HAS(r.out, "\nGlobal options:\n");
    for (const char* global : {"  --port PORT ", "  --sim[=CARD_FILE] ", "  --chip CHIP ", "  --sim-chip CHIP ",
                               "  --trace FILE ", "  --log FILE ", "  -v,--verbose ", "  --quiet "})
      EXPECT_HAS(r.out, global);
    EXPECT_LACKS(r.out, "TEXT");
    EXPECT_LACKS(r.out, "Needs:");
  }
  Result r = Run("program --help");
  for (const char* option : {"  --flash FILE ", "  --int FILE ", "  --ext FILE "}) EXPECT_HAS(r.out, option);
  EXPECT_HAS(r.out, "as the last step. Afterwards the card can no longer be read or\n");
  EXPECT_HAS(r.out, "verified (nor programmed) until an erase clears them\n");
  r = Run("--help");
  EXPECT_EQ(r.code, 0);
  EXPECT_LACKS(r.out, "TEXT");
  EXPECT_HAS(r.out, "Usage: tamrick-cli [OPTIONS] SUBCOMMAND\n");
}

}  // namespace
