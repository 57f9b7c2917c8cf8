// tamrick-cli run as a process on simulated card files, as a script would run it.
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "CardFile.h"
#include "../CliFiles.h"
#include "HexFileUnit.h"

namespace {

namespace fs = std::filesystem;

using cli_files::Hex;
using cli_files::Result;
using cli_files::Slurp;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Per process as well: test runs of other build trees share the temporary folder.
    dir = fs::path(::testing::TempDir()) / (std::string("cli-") + info->name() + "-" + std::to_string(getpid()));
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
  Result Run(const std::string& arguments, const fs::path& cwd = {}) {
    const std::string command = (cwd.empty() ? std::string() : "cd '" + cwd.string() + "' && ") + "'" + TAMRICK_CLI +
                                "' " + arguments + " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() +
                                "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
  }
  Result RunSim(const std::string& arguments) { return Run("--sim='" + card + "' " + arguments); }

  // Started in the background with standard output on a pipe: the test reads it line by line and
  // may signal the process while it works.
  struct Running {
    pid_t pid = -1;
    std::FILE* out = nullptr;
    // The lines up to one that contains `text` (or the end); true when it came.
    bool ReadUntil(const std::string& text, std::string& seen) { return cli_files::ReadUntil(out, text, seen); }
    // The rest of the output and the exit code.
    int Finish(std::string& seen) {
      ReadUntil("\x01", seen);
      std::fclose(out);
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  };
  Running Start(const std::string& arguments) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const std::string command = "exec '" + std::string(TAMRICK_CLI) + "' --sim='" + card + "' " + arguments +
                                " 2>'" + (dir / "err").string() + "' </dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
      // As a shell starts it, whatever this process does with the signal.
      signal(SIGPIPE, SIG_DFL);
      dup2(pipeEnds[1], 1);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeEnds[1]);
    return {pid, fdopen(pipeEnds[0], "r")};
  }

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
      {"--version", 0, "tamrick-cli 1.00"},
      {"", 2, "error: A subcommand is required"},
      {"--sim frobnicate", 2, "error: unknown subcommand \"frobnicate\""},
      {"--sim id --frob", 2, "error: The following argument was not expected: --frob"},
      {"--sim program --flash '" + (dir / "missing.hex").string() + "'", 2, "missing.hex"},
      {"--sim --chip 9999 id", 2, "--chip"},
      {"--sim-chip 4414 id", 2, "--sim"},
      {"--sim --port 0x278 id", 2, "error: No such port: 0x278 (found: SIM 0x0378)"},
      {"--sim --port parport7 id", 2, "error: No such port: parport7"},
      // Below 0x100 lie the system board's own devices: never a port, given or found.
      {"--sim --port 0xFF id", 2, "error: No parallel port has its base address below 0x100: 0xFF"},
      {"--sim --port 0x0 id", 2, "error: No parallel port has its base address below 0x100: 0x0"},
      {"--sim --port sim --quiet id", 0, "signature 1E 93 01"},
      {"--sim erase", 2, "error: erase asks for a confirmation on the terminal, and there is none: give --yes"},
      {"--sim program", 2, "note: Nothing to do..."},
      // The lock bits are never programmed alone, as in the window.
      {"--sim program --lock --yes", 2, "error: program --lock: give the images as well"},
      // An unset shell variable is not the default port.
      {"--sim --port '' id", 2, "an empty port"},
      {"--sim id --port=", 2, "error: --port"},
      {"--sim --trace '" + (dir / "no" / "trace.txt").string() + "' id", 2, "error: --trace: " + (dir / "no" / "trace.txt").string() + ": cannot write the file"},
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
  EXPECT_EQ(r.out, "SIM 0x0378 (default)\nSimulated card: 0 port accesses, 0.000 s of card time.\n");

  // Each command's first line names the port it looks for the card on.
  r = RunSim("--sim-chip 4414 id");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Port: SIM 0x0378 (default)");
  EXPECT_HAS(r.out, "Atmel AT90S4414 4Kb Flash. signature 1E 92 01\n");
  EXPECT_EQ(RunSim("--port 0x378 erase --yes").out.rfind("Port: SIM 0x0378\nErasing chip...", 0), 0u);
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

// --sim-strict: a card the default link's single pulses cannot program. Identification goes on with the
// datasheet's timing after its power cycle and says so once; --datasheet-timing takes it from the start;
// the card file keeps the setting. An empty slot is told by what MISO showed, on which port, and
// the datasheet's timing it has just tried is not suggested.
TEST_F(CliTest, StrictCardTakesOnlyTheDatasheetTiming) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F, 0xEF, 0x01, 0xBB}));
  Result r = RunSim("--sim-strict --sim-chip 4414 program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "note: The card answers only the datasheet's timing (3 clock pulses per SCK phase); this "
            "command goes on with it.\n");
  EXPECT_HAS(r.out, "Device programmed.\n");
  sim::CardFileContents c = Card();
  EXPECT_TRUE(c.strict);
  EXPECT_EQ(c.chip, sim::Chip::kAt90s4414);
  EXPECT_EQ(c.flash[0x13], 0xBB);

  r = RunSim("--datasheet-timing erase --yes");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Card().flash[0x13], 0xFF);
  r = RunSim("--datasheet-timing program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Card().flash[0x13], 0xBB);

  c.faults.pullOutAfter = 0;
  sim::WriteCardFile(card, c);
  r = RunSim("erase --yes");
  EXPECT_EQ(r.code, 1);
  EXPECT_HAS(r.err,
             "error: No device found at selected LPT port\n  The card's answer on the LPT port SIM at 0x0378 "
             "was always FF: nothing drives MISO.");
  EXPECT_EQ(r.err.find("datasheet"), std::string::npos) << r.err;
}

// "clock own-oscillator": the card file's card keeps its oscillator from run to run; --noclk, the program's
// answer to such a card, gives a card file without the line an oscillator for that run only.
TEST_F(CliTest, TheCardFilesOwnOscillatorStaysAndNoclkDoesNotStick) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F, 0xEF, 0x01, 0xBB}));
  sim::CardFileContents c = sim::BlankCardFile(sim::Chip::kAt90s8515);
  c.ownOscillator = true;
  sim::WriteCardFile(card, c);
  Result r = RunSim("--noclk program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  c = Card();
  EXPECT_TRUE(c.ownOscillator);
  EXPECT_EQ(c.flash[0x13], 0xBB);

  fs::remove(card);
  r = RunSim("--noclk program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  c = Card();
  EXPECT_FALSE(c.ownOscillator);
  EXPECT_EQ(c.flash[0x13], 0xBB);
}

// A card with its own oscillator samples SCK on its own clock and shifts MISO as soon as SCK falls (AT90S8515
// datasheet, Serial Programming: data out on SCK's falling edge); the programmer's pulses only add cycles. So it
// reads right with the clock as without, lenient or strict.
TEST_F(CliTest, AnOwnOscillatorCardReadsRightWithAndWithoutTheClock) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F, 0xEF, 0x01, 0xBB}));
  for (const bool strict : {false, true}) {
    sim::CardFileContents c = sim::BlankCardFile(sim::Chip::kAt90s8515);
    c.ownOscillator = true;
    c.strict = strict;
    sim::WriteCardFile(card, c);
    for (const char* clock : {"", "--noclk "}) {
      SCOPED_TRACE(std::string(strict ? "strict, " : "lenient, ") + (*clock ? clock : "with the clock"));
      Result r = RunSim(std::string(clock) + "id");
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_HAS(r.out, "signature 1E 93 01\n");
      r = RunSim(std::string(clock) + "program --flash '" + flash.string() + "'");
      EXPECT_EQ(r.code, 0) << r.err;
      r = RunSim(std::string(clock) + "verify --flash '" + flash.string() + "'");
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_HAS(r.out, "Card verified.\n");
    }
  }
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
  Result r = RunSim("program --fast --yes --ext '" + ext.string() + "'");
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
  r = RunSim("program --fast --yes --ext '" + blank.string() + "'");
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
  EXPECT_HAS(r.err, "error: " + bad.string() + " (--int): Line 2 is not a valid Intel HEX record");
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
    THexFile hex(image.size);
    hex.LoadFromFile(examples + image.file);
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
  THexFile written(8192), read(8192);
  written.LoadFromFile(flash.string());
  read.LoadFromFile(flashOut.string());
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
  EXPECT_HAS(r.err, "error: Verify failed.\n  flash: 1 byte differs\n  0x0103: expected 7F, found 7E\n");
  EXPECT_HAS(r.out, "Verify failed.\n");
}

TEST_F(CliTest, ReadAndVerifyRefuseALockedCardAndTheExternalEepromWithoutConsent) {
  const fs::path flash = Write("flash.hex", Hex(0, {0x12}));
  ASSERT_EQ(RunSim("--quiet program --flash '" + flash.string() + "' --lock").code, 0);
  for (const std::string& command : {"read --flash '" + (dir / "out.hex").string() + "'", "verify --flash '" + flash.string() + "'"}) {
    const Result r = RunSim(command);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_HAS(r.err, "error: The card is locked: a locked card cannot be read or verified.\n");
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

// Files that hold no data would program an erased card and call it success; a file cut short at a
// line loads as written, with a warning.
TEST_F(CliTest, ImagesThatHoldNothingAreRefusedAndACutFileIsNamed) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F}));
  ASSERT_EQ(RunSim("--quiet program --flash '" + flash.string() + "'").code, 0);
  const std::string before = Slurp(card);
  const struct {
    const char* name;
    std::string path;
  } empty[] = {
      {"empty file", Write("empty.hex", "").string()},
      {"/dev/null", "/dev/null"},
      {"end record first", Write("end.hex", ":00000001FF\n").string()},
      {"no data record", Write("nodata.hex", ":020000040000FA\n:00000001FF\n").string()},
  };
  for (const auto& e : empty) {
    SCOPED_TRACE(e.name);
    const Result r = RunSim("program --int '" + e.path + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_HAS(r.err, "holds no data records");
    EXPECT_HAS(r.err, e.path);
    EXPECT_EQ(r.out.find("Programming"), std::string::npos);
    EXPECT_EQ(Slurp(card), before);
  }

  // A new card file is not made by a run that never reached the card.
  const std::string empty0 = empty[0].path;
  fs::rename(card, dir / "kept.txt");
  EXPECT_EQ(RunSim("program --int '" + empty0 + "'").code, 2);
  EXPECT_FALSE(fs::exists(card));
  fs::rename(dir / "kept.txt", card);

  const std::string whole = Hex(0x1FE, {0xA5, 0x5A});
  const fs::path cut = Write("cut.hex", whole.substr(0, whole.find(":00000001FF")));
  const Result r = RunSim("program --int '" + cut.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.err, "warning: " + cut.string() + ": no end record");
  EXPECT_EQ(Card().eeprom[0x1FF], 0x5A);

  // Data past its memory names the file, the option and the first address.
  const fs::path big = Write("big.hex", Hex(0x1F8, std::vector<uint8_t>(16, 0x11)));
  const Result past = RunSim("program --int '" + big.string() + "'");
  EXPECT_EQ(past.code, 2);
  EXPECT_HAS(past.err, "error: " + big.string() + " (--int): ");
  EXPECT_HAS(past.err, "0x0200");
}

// The other formats end to end: an avr-gcc program's ELF file gives the flash and the internal EEPROM,
// srec_cat's S-records the external one, and a read into names ending in .bin saves raw binaries.
TEST_F(CliTest, ProgramsFromElfAndSRecordsAndReadsIntoRawBinaries) {
  const std::string formats = TAMRICK_FORMATS_DIR;
  const std::string elf = formats + "/eemem.elf", ext = formats + "/eeprom.s37";
  Result r = RunSim("--quiet program --flash '" + elf + "' --int '" + elf + "' --ext '" + ext + "'");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  THexFile flash(8192), eeprom(512);
  flash.LoadFromFile(formats + "/flash.hex");
  eeprom.LoadFromFile(formats + "/eeprom.hex");
  std::string flashBytes, eepromBytes;
  for (int a = 0; a < 8192; ++a) flashBytes += char(flash.ByteAt(a >> 8, a & 0xFF));
  for (int a = 0; a < 512; ++a) eepromBytes += char(eeprom.ByteAt(a >> 8, a & 0xFF));
  const sim::CardFileContents c = Card();
  EXPECT_EQ(std::string(c.flash.begin(), c.flash.end()), flashBytes);
  EXPECT_EQ(std::string(c.eeprom.begin(), c.eeprom.end()), eepromBytes);
  EXPECT_EQ(std::string(c.bus.begin(), c.bus.begin() + 512), eepromBytes);

  r = RunSim("--quiet verify --flash '" + elf + "' --int '" + elf + "'");
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  const fs::path flashOut = dir / "flash.bin", eepromOut = dir / "EEPROM.BIN", extOut = dir / "ext.bin";
  r = RunSim("--quiet read --flash '" + flashOut.string() + "' --int '" + eepromOut.string() + "' --ext '" +
             extOut.string() + "' --erase-ok");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Slurp(flashOut), flashBytes);
  EXPECT_EQ(Slurp(eepromOut), eepromBytes);
  EXPECT_EQ(Slurp(extOut), std::string(c.bus.begin(), c.bus.end()));
  r = RunSim("--quiet verify --ext '" + extOut.string() + "' --erase-ok");
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  // A file of no format's records loads as its bytes, and says so unless its name says it.
  const fs::path notes = Write("notes.txt", "hello\n"), raw = Write("raw.bin", "hello\n");
  r = RunSim("--quiet program --int '" + notes.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "warning: " + notes.string() +
                       ": no records (its bytes taken as a raw binary from address 0), loaded as written\n");
  const std::vector<uint8_t> written = Card().eeprom;
  EXPECT_EQ(std::string(written.begin(), written.begin() + 7), "hello\n\xFF");
  r = RunSim("--quiet program --int '" + raw.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // An ELF program holds nothing for the external EEPROM.
  const std::string before = Slurp(card);
  r = RunSim("program --ext '" + elf + "' --yes");
  EXPECT_EQ(r.code, 2);
  EXPECT_HAS(r.err, "error: " + elf + " (--ext) is an ELF program, which holds nothing for the external EEPROM");
  EXPECT_EQ(Slurp(card), before);
}

// Without a 24C64 the bus reads as erased bytes; read and verify must not take that for a card.
// With one, verify of the external EEPROM says that the controller is erased afterwards.
TEST_F(CliTest, ExternalEepromReadAndVerifyNeedA24C64) {
  const fs::path ext = Write("ext.hex", Hex(0x0100, {0x5A}));
  ASSERT_EQ(RunSim("--quiet program --fast --yes --ext '" + ext.string() + "'").code, 0);
  Result r = RunSim("verify --erase-ok --ext '" + ext.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_HAS(r.out, "Card verified. Its flash and internal eeprom are now erased.\n");

  sim::CardFileContents c = Card();
  c.faults.no24c64 = true;
  sim::WriteCardFile(card, c);
  const fs::path blank = Write("blank.hex", Hex(0, {0xFF}));
  const fs::path saved = dir / "read.hex";
  for (const std::string& command :
       {"read --erase-ok --ext '" + saved.string() + "'", "verify --erase-ok --ext '" + blank.string() + "'"}) {
    SCOPED_TRACE(command);
    r = RunSim(command);
    EXPECT_EQ(r.code, 1);
    EXPECT_HAS(r.err, "error: External eeprom does not answer.\n");
    EXPECT_EQ(r.out.find("Card "), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(saved));
}

// Every file the run writes is checked before the card or any file is touched: no output over an
// input, no file written twice, nothing but a regular file (or a new name) replaced.
TEST_F(CliTest, OutputsAreCheckedBeforeTheCardIsTouched) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F}));
  ASSERT_EQ(RunSim("--quiet program --flash '" + flash.string() + "'").code, 0);
  const std::string before = Slurp(card);
  const std::string image = Slurp(flash);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "kelbyte.log");
  fs::create_hard_link(flash, dir / "hard.hex");
  const std::string f = "'" + flash.string() + "'";
  const std::string out = "'" + (dir / "out.hex").string() + "'";
  const struct {
    std::string arguments;
    std::string error;
  } cases[] = {
      {"--trace " + f + " program --flash " + f, "--trace would overwrite " + flash.string() + ", the file given to --flash"},
      {"--trace '" + card + "' id", card + " is given twice, to --sim and --trace"},
      {"--trace '" + (dir / "hard.hex").string() + "' verify --flash " + f,
       "--trace would overwrite " + flash.string() + ", the file given to --flash"},
      {"read --flash " + out + " --int " + out, (dir / "out.hex").string() + " is given twice, to --flash and --int"},
      {"read --erase-ok --ext '" + (dir / "none" / "ext.hex").string() + "'", "--ext: "},
      {"read --int '" + (dir / "fifo").string() + "'", "--int: "},
      {"read --int /dev/full", "--int: "},
      {"read --int '" + dir.string() + "'", "--int: "},
      {"--logbyte id", "--logbyte: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = Run("--sim='" + card + "' " + c.arguments, dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_HAS(r.err, "error: " + c.error);
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_EQ(Slurp(card), before);
    EXPECT_EQ(Slurp(flash), image);
  }
  EXPECT_FALSE(fs::exists(dir / "out.hex"));
  EXPECT_FALSE(fs::exists(dir / "none"));
}

// A log that cannot take even its first line (a full disk: here the file size limit) stops the run
// before the card is touched.
TEST_F(CliTest, ALogThatTakesNoLineStopsTheRunBeforeTheCard) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F}));
  ASSERT_EQ(RunSim("--quiet program --flash '" + flash.string() + "'").code, 0);
  const std::string before = Slurp(card);
  const fs::path log = Write("full.log", std::string(64 * 1024, 'x'));
  // ulimit -f counts KB; SIGXFSZ ignored makes the write fail with EFBIG, as a full disk fails it.
  const std::string command = "ulimit -f 64; trap '' XFSZ; exec '" + std::string(TAMRICK_CLI) + "' --sim='" + card +
                              "' --log '" + log.string() + "' erase --yes >'" + (dir / "out").string() + "' 2>'" +
                              (dir / "err").string() + "' </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_HAS(Slurp(dir / "err"), "error: --log: " + log.string() + ": cannot write the log: File too large");
  EXPECT_EQ(Slurp(dir / "out"), "") << "nothing ran";
  EXPECT_EQ(Slurp(card), before) << "the card was not erased";
  EXPECT_EQ(fs::file_size(log), 64u * 1024);
}

// Names at the folder's limit: the temporaries of the read's output and of the card file fit, so the
// run that reads (and, with --ext, erases) the card can save what it read.
TEST_F(CliTest, NamesAtTheFoldersLimitAreWritten) {
  const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F}));
  const std::string longCard = (dir / (std::string(size_t(nameMax) - 4, 'c') + ".txt")).string();
  for (const size_t length : {size_t(250), size_t(nameMax)}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(Run("--sim='" + longCard + "' --quiet program --flash '" + flash.string() + "'").code, 0);
    EXPECT_EQ(sim::ReadCardFile(longCard).flash[0x10], 0x0F);
    const fs::path out = dir / (std::string(length - 4, 'e') + ".bin");
    const Result r = Run("--sim='" + longCard + "' --quiet read --flash '" + out.string() + "' --erase-ok --ext '" +
                         (dir / "ext.bin").string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fs::file_size(out), 8192u);
    EXPECT_EQ(Slurp(out)[0x10], '\x0F');
  }
  // One past the limit is the name's own fault, found before the card is touched.
  const std::string before = Slurp(longCard);
  const Result r = Run("--sim='" + longCard + "' read --erase-ok --ext '" +
                       (dir / std::string(size_t(nameMax) + 1, 'e')).string() + "'");
  EXPECT_EQ(r.code, 2);
  EXPECT_HAS(r.err, "File name too long");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Slurp(longCard), before);
}

// The card file: written through a link, never replaced when it is not a regular file, and held by
// one run at a time.
TEST_F(CliTest, CardFileLinksFifosAndTwoRunsAtOnce) {
  const fs::path flash = Write("flash.hex", Hex(0x10, {0x0F}));
  fs::create_directory(dir / "cards");
  const std::string target = (dir / "cards" / "real.txt").string();
  ASSERT_EQ(Run("--sim='" + target + "' --quiet id").code, 0);
  fs::create_symlink(target, card);
  Result r = RunSim("--quiet program --flash '" + flash.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(card));
  EXPECT_EQ(sim::ReadCardFile(target).flash[0x10], 0x0F);
  for (const auto& entry : fs::directory_iterator(dir / "cards"))
    EXPECT_EQ(entry.path().filename(), "real.txt") << "no temporary file is left";

  fs::remove(card);
  ASSERT_EQ(mkfifo(card.c_str(), 0600), 0);
  r = RunSim("id");
  EXPECT_EQ(r.code, 2);
  EXPECT_HAS(r.err, card);
  fs::remove(card);
  fs::copy_file(target, card);

  // Runs side by side on one card file: each waits for the other, and every one's work lands.
  for (int pair = 0; pair < 4; ++pair) {
    ASSERT_EQ(RunSim("--quiet program --flash '" + flash.string() + "'").code, 0);
    Running erase = Start("--quiet erase --yes");
    Running id = Start("--quiet id");
    std::string seen;
    EXPECT_EQ(id.Finish(seen), 0) << seen << Slurp(dir / "err");
    EXPECT_EQ(erase.Finish(seen), 0) << seen << Slurp(dir / "err");
    EXPECT_EQ(Card().flash[0x10], 0xFF) << "the erase landed";
  }

  // A run that holds the file too long: the other gives up and says so.
  const int held = open(card.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  r = RunSim("id");
  close(held);
  EXPECT_EQ(r.code, 2);
  EXPECT_HAS(r.err, "card file in use");
  EXPECT_EQ(r.out, "");
}

// SIGINT, SIGTERM and the other signals that would end the process stop the command at its next
// port access: the card is powered off, the card file holds the card as it is, one line says so,
// and the exit code is the shell's for the signal.
TEST_F(CliTest, AnInterruptedRunSavesTheCardAndSaysSo) {
  std::vector<uint8_t> bytes(8192);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
  const fs::path flash = Write("flash.hex", Hex(0, bytes));
  const struct {
    int signal;
    int code;
    const char* name;
  } cases[] = {{SIGINT, 130, "SIGINT"},   {SIGTERM, 143, "SIGTERM"}, {SIGQUIT, 131, "SIGQUIT"},
               {SIGUSR1, 138, "SIGUSR1"}, {SIGUSR2, 140, "SIGUSR2"}, {SIGALRM, 142, "SIGALRM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(card);
    Running run = Start("program --no-verify --flash '" + flash.string() + "'");
    std::string seen;
    // Two progress lines of the flash: its first bytes are on the card, its last not yet.
    ASSERT_TRUE(run.ReadUntil("Programming flash...", seen)) << seen;
    ASSERT_TRUE(run.ReadUntil("  flash ", seen)) << seen;
    ASSERT_TRUE(run.ReadUntil("  flash ", seen)) << seen;
    kill(run.pid, c.signal);
    EXPECT_EQ(run.Finish(seen), c.code) << seen;
    EXPECT_EQ(seen.find("Device programmed."), std::string::npos);
    const std::string err = Slurp(dir / "err");
    EXPECT_HAS(err, std::string("Interrupted (") + c.name + ") at \"Programming flash...\": the card is powered off and "
                    "may be partly programmed");
    EXPECT_TRUE(std::regex_search(err, std::regex("Written before the stop: flash [1-9][0-9]* bytes\\."))) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const sim::CardFileContents saved = Card();
    EXPECT_EQ(saved.flash[0], bytes[0]) << "what was written before the signal is kept";
    EXPECT_EQ(saved.flash[8191], 0xFF) << "and nothing after it";
  }
}

// A reader of standard output that goes away mid-run (`| head -1`, `| grep -q`) neither kills the
// run (SIGPIPE's default) nor stops it half-written: the card is programmed and its file saved,
// and only then does the run say that its lines were lost, with the shell's code for it.
TEST_F(CliTest, AReaderThatGoesAwayLeavesTheRunToItsEndAndIsReported) {
  std::vector<uint8_t> bytes(8192);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
  const fs::path flash = Write("flash.hex", Hex(0, bytes));
  Running run = Start("program --flash '" + flash.string() + "'");
  std::string seen;
  ASSERT_TRUE(run.ReadUntil("Programming flash...", seen)) << seen;
  std::fclose(run.out);
  int status = 0;
  waitpid(run.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 141);
  const std::string err = Slurp(dir / "err");
  EXPECT_HAS(err, "error: standard output did not take all of the run's lines (its reader went away?); the command "
                  "ran to its end and succeeded");
  EXPECT_EQ(err.find("Interrupted"), std::string::npos) << err;
  const sim::CardFileContents saved = Card();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), saved.flash.begin())) << "the whole image is on the card";
}

}  // namespace
