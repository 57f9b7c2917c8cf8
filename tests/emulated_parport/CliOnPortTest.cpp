// tamrick-cli on the modeled /dev/parport0 (scripts/with-emulated-parport): its own port discovery
// and ppdev driver, no --sim, the card in a card file behind the port.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CardFile.h"
#include "../CliFiles.h"
#include "HexFileUnit.h"
#include "PortStatus.h"

namespace {

namespace fs = std::filesystem;
using parport_model::PortStatus;

const std::string kScript = std::string(TAMRICK_SOURCE_DIR) + "/scripts/with-emulated-parport";

using cli_files::Hex;
using cli_files::Result;
using cli_files::Slurp;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

class CliOnPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) / (std::string("cli-on-port-") + info->name() + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("TAMRICK_EMULATED_PARPORT", EMULATED_PARPORT_LIBRARY, 1);
    card = (dir / "card.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }

  // tamrick-cli with `arguments` (quoted where needed) on the port the script models.
  Result Run(const std::string& arguments, const std::string& scriptOptions = "") {
    const std::string command = Quote(kScript) + " " + scriptOptions + " " + Quote(card) + " -- " + Quote(TAMRICK_CLI) +
                                " " + arguments + " >" + Quote((dir / "out").string()) + " 2>" +
                                Quote((dir / "err").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
  }

  // A program started on the modeled port in the background: its standard output on a pipe, its
  // standard input a pipe it reads until the test closes it. The script ends in an exec, so the
  // pid is the program's.
  struct Running {
    pid_t pid = -1;
    std::FILE* out = nullptr;
    int in = -1;
    bool ReadUntil(const std::string& text, std::string& seen) { return cli_files::ReadUntil(out, text, seen); }
    // The rest of the output, and the wait status.
    int Finish(std::string& seen) {
      if (in >= 0) close(in);
      in = -1;
      ReadUntil("\x01", seen);
      std::fclose(out);
      int status = 0;
      waitpid(pid, &status, 0);
      return status;
    }
  };
  Running Start(std::vector<std::string> command) {
    std::vector<std::string> words{kScript, card, "--"};
    words.insert(words.end(), command.begin(), command.end());
    int output[2], input[2];
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    const std::string err = (dir / "err").string();
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      signal(SIGPIPE, SIG_DFL);
      dup2(input[0], 0);
      dup2(output[1], 1);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(errFd, 2);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(output[1]);
    close(input[0]);
    return {pid, fdopen(output[0], "r"), input[1]};
  }

  PortStatus::Values Port() { return PortStatus::Read(PortStatus::PathFor(card)); }
  sim::CardFileContents Card() { return sim::ReadCardFile(card); }

  fs::path dir;
  std::string card;
};

#define EXPECT_HAS(text, part) \
  EXPECT_NE((text).find(part), std::string::npos) << "missing: " << (part) << "\nin:\n" << (text)

uint8_t ByteOf(const fs::path& file, int size, int address) {
  THexFile hex(size);
  hex.LoadFromFile(file.string());
  return hex.ByteAt(address >> 8, address & 0xFF);
}

// Every command powers the card off before it gives the port back: the data register is 0 at each
// release and at each close.
TEST_F(CliOnPortTest, ProgramVerifyAndReadEveryMemoryThroughPpdev) {
  const fs::path flash = Write("flash.hex", Hex(0x0100, {0x12, 0x34, 0x7F, 0xFF, 0x00}));
  const fs::path eeprom = Write("eeprom.hex", Hex(0x01F0, {0x80, 0x00, 0x56}));
  const fs::path ext = Write("ext.hex", Hex(0x0123, {0x11, 0x22, 0x33}));
  const std::string images =
      "--flash " + Quote(flash.string()) + " --int " + Quote(eeprom.string()) + " --ext " + Quote(ext.string());

  Result r = Run("--quiet program --fast --yes " + images);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  sim::CardFileContents c = Card();
  EXPECT_EQ(c.flash[0x0101], 0x34);
  EXPECT_EQ(c.flash[0x0104], 0x00);
  EXPECT_EQ(c.eeprom[0x01F2], 0x56);
  ASSERT_EQ(c.bus.size(), 8192u);
  EXPECT_EQ(c.bus[0x0125], 0x33);
  EXPECT_EQ(c.bus[0x0126], 0xFF);

  r = Run("verify --erase-ok " + images);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_HAS(r.out, "Card verified.");

  // Verifying the external EEPROM left the card loader in the flash; the images go back first.
  r = Run("--quiet program --flash " + Quote(flash.string()) + " --int " + Quote(eeprom.string()));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const fs::path flashOut = dir / "flash-read.hex", eepromOut = dir / "eeprom-read.hex", extOut = dir / "ext-read.hex";
  r = Run("read --erase-ok --flash " + Quote(flashOut.string()) + " --int " + Quote(eepromOut.string()) + " --ext " +
          Quote(extOut.string()));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_HAS(r.out, "Card read.");
  const struct {
    const fs::path& file;
    int size;
    int address;
    uint8_t value;
  } bytes[] = {{flashOut, 8192, 0x0100, 0x12}, {flashOut, 8192, 0x0103, 0xFF}, {flashOut, 8192, 0x0104, 0x00},
               {flashOut, 8192, 0x0000, 0xFF}, {eepromOut, 512, 0x01F1, 0x00}, {eepromOut, 512, 0x01F2, 0x56},
               {extOut, 8192, 0x0123, 0x11},   {extOut, 8192, 0x0125, 0x33},   {extOut, 8192, 0x1FFF, 0xFF}};
  for (const auto& b : bytes) EXPECT_EQ(ByteOf(b.file, b.size, b.address), b.value) << b.file << " " << b.address;

  const PortStatus::Values port = Port();
  EXPECT_EQ(port.data, 0x00);
  EXPECT_EQ(port.holder, 0u);
  EXPECT_GE(port.releases, 4u);
  EXPECT_EQ(port.releasedData, 0x00);
  EXPECT_GE(port.closes, 8u) << "each run opens the device at start-up and again to claim it";
  EXPECT_EQ(port.closedData, 0x00);
}

// parport_pc's probes leave 0x00, 0xFF (the daisy-chain probe) or 0x04 (the device-ID negotiation) in the
// data register, and PPCLAIM and PPRELEASE leave it alone: a card in the slot sat on one or all supply pins,
// RESET and the clock high, until the first command. Every start now claims each port, writes 0 and
// releases it, `ports` too; a command then powers the card from a register that has been 0 for 100 ms.
TEST_F(CliOnPortTest, EveryStartClearsWhatTheKernelLeftInTheDataRegister) {
  for (const uint8_t left : {0x04, 0xFF}) {
    SCOPED_TRACE(int(left));
    {
      PortStatus status;
      status.Map(PortStatus::PathFor(card));
      status.SetData(left);
    }
    Result r = Run("ports");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Port().data, 0x00);
    EXPECT_EQ(Port().holder, 0u);

    {
      PortStatus status;
      status.Map(PortStatus::PathFor(card));
      status.SetData(left);
    }
    r = Run("--quiet id");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_HAS(r.out, "signature 1E 93 01");
    EXPECT_EQ(Port().data, 0x00);
  }
}

TEST_F(CliOnPortTest, AMissingOrRefusedDeviceStopsTheStartWithItsReason) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"--absent",
       "error: There is no /dev/parport0 for the parallel port at 0x0378, and without it this program may not reach "
       "the port.\n  Load the ppdev module (as root: modprobe ppdev).\n"},
      {"--refused", "error: Cannot open the parallel port /dev/parport0: Permission denied.\n  Join the group"},
  };
  for (const auto& c : cases) {
    const Result r = Run("id", c.option);
    EXPECT_EQ(r.code, 2) << c.option;
    EXPECT_HAS(r.err, c.message);
    EXPECT_EQ(r.out, "") << c.option;
    // The list says what discovery found, at the address the error names; no default, since none works.
    const Result ports = Run("ports", c.option);
    EXPECT_EQ(ports.code, 2) << c.option;
    EXPECT_EQ(ports.out, "/dev/parport0 0x0378\n") << c.option;
  }
  EXPECT_FALSE(fs::exists(card)) << "no claim, no card";
}

// SIGTERM and SIGQUIT stop the command at its next port access, and it powers the card off before
// it lets go. A reader of standard output that goes away (`| head -1`; signal 0 here: the test
// closes its end of the pipe) lets the run go on to its end and power off. SIGABRT is a crash: its handler writes 0
// to the data register itself, most likely while the model is inside an access, and the process
// ends on the spot.
TEST_F(CliOnPortTest, ASignalMidRunLeavesTheDataRegisterAtZero) {
  std::vector<uint8_t> bytes(8192);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
  const fs::path flash = Write("flash.hex", Hex(0, bytes));
  for (const int signal : {SIGTERM, SIGQUIT, 0, SIGABRT}) {
    SCOPED_TRACE(signal);
    fs::remove(card);
    Running run = Start({TAMRICK_CLI, "program", "--no-verify", "--flash", flash.string()});
    std::string seen;
    ASSERT_TRUE(run.ReadUntil("Programming flash...", seen)) << seen << Slurp(dir / "err");
    ASSERT_TRUE(run.ReadUntil("  flash ", seen)) << seen;
    ASSERT_TRUE(run.ReadUntil("  flash ", seen)) << seen;
    ASSERT_NE(Port().data, 0x00) << "the card is powered while it is programmed";
    int status = 0;
    if (signal != 0) {
      kill(run.pid, signal);
      status = run.Finish(seen);
    } else {
      std::fclose(run.out);
      close(run.in);
      waitpid(run.pid, &status, 0);
    }
    EXPECT_EQ(Port().data, 0x00);
    if (signal != SIGABRT) {
      const int code = 128 + (signal == 0 ? SIGPIPE : signal);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == code) << status << seen << Slurp(dir / "err");
      const PortStatus::Values port = Port();
      EXPECT_EQ(port.releasedData, 0x00);
      EXPECT_EQ(port.closedData, 0x00);
      EXPECT_EQ(port.holder, 0u);
      const sim::CardFileContents saved = Card();
      EXPECT_EQ(saved.flash[0], bytes[0]) << "what was written before the signal is kept";
      if (signal != 0) {
        EXPECT_HAS(Slurp(dir / "err"), "the card is powered off and may be partly programmed");
        EXPECT_EQ(saved.flash[8191], 0xFF) << "and nothing after it";
      } else {
        EXPECT_HAS(Slurp(dir / "err"), "the command ran to its end and succeeded");
        EXPECT_EQ(saved.flash[8191], bytes[8191]) << "the run went on to its end";
      }
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status << Slurp(dir / "err");
    }
    // Nothing of the run holds the port or the card file any longer.
    const Result r = Run("--quiet id");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }
}

// A program started with standard descriptors closed gets them onto /dev/null before it opens
// anything: /dev/parport0 as descriptor 1 would take the program's text as writes to the port.
// What reaches the device's stand-in beside the model shows it, read while the script's folder is
// still there (the program has ended but is not yet reaped).
TEST_F(CliOnPortTest, ClosedStandardDescriptorsNeverBecomeTheDevice) {
  // Closed by the shell that starts the program, after the script.
  for (const char* closed : {">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    const fs::path folders = dir / "stand-ins";
    fs::remove_all(folders);
    fs::create_directories(folders);
    std::vector<std::string> words{kScript, card, "--", "/bin/sh", "-c", std::string("exec \"$0\" id ") + closed,
                                   TAMRICK_CLI};
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", folders.c_str(), 1);
      const int errFd = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(errFd, 2);
      dup2(errFd, 1);
      close(errFd);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      close(null);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    std::vector<fs::path> devices;
    for (const auto& entry : fs::directory_iterator(folders)) devices.push_back(entry.path() / "dev" / "parport0");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Slurp(devices[0]), "") << "the program's text went to the port";
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Slurp(dir / "err");
    EXPECT_EQ(Port().data, 0x00);
  }
}

// scripts/test builds where TAMRICK_TEST_BUILD says, and the avrdude cross-checks it runs name no
// library: the script finds the one of that build, here from a copy of the script in a tree that
// has no build of its own.
TEST_F(CliOnPortTest, TheScriptFindsTheLibraryOfTheTestBuild) {
  const fs::path tree = dir / "tree", build = dir / "elsewhere";
  fs::create_directories(tree / "scripts");
  fs::copy_file(kScript, tree / "scripts" / "with-emulated-parport");
  fs::create_directories(build / "tools" / "emulated-parport");
  fs::create_symlink(EMULATED_PARPORT_LIBRARY, build / "tools" / "emulated-parport" / "libemulated-parport.so");
  const std::string command = "TAMRICK_EMULATED_PARPORT= TAMRICK_TEST_BUILD=" + Quote(build.string()) + " " +
                              Quote((tree / "scripts" / "with-emulated-parport").string()) + " " + Quote(card) +
                              " -- " + Quote(TAMRICK_CLI) + " --quiet id 2>&1 </dev/null";
  std::FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string seen;
  cli_files::ReadUntil(out, "\x01", seen);
  const int status = pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << seen;
  EXPECT_HAS(seen, "signature 1E 93 01");
}

TEST_F(CliOnPortTest, APortHeldByAnotherProgramFailsTheClaimAfterItsDeadline) {
  Running holder = Start({HOLD_PARPORT});
  std::string seen;
  ASSERT_TRUE(holder.ReadUntil("claimed", seen)) << Slurp(dir / "err");
  EXPECT_EQ(Port().holder, uint32_t(holder.pid));

  const auto start = std::chrono::steady_clock::now();
  Result r = Run("id");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_HAS(r.err, "The LPT port /dev/parport0 at 0x0378 is in use by another program.");
  EXPECT_GE(waited, std::chrono::milliseconds(2900)) << "the driver waits out its deadline";

  EXPECT_EQ(holder.Finish(seen), 0) << Slurp(dir / "err");
  r = Run("--quiet id");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

}  // namespace
