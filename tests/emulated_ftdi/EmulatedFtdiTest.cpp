// The emulated FT232R (scripts/with-emulated-ftdi) as the real libftdi1 and libusb see it: a
// probe program opens it as any FT232R and drives it; the chip's behaviour is FTDI's documents'.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../CliFiles.h"
#include "CardFile.h"

namespace {

namespace fs = std::filesystem;
using cli_files::Slurp;

const std::string kScript = std::string(TAMRICK_SOURCE_DIR) + "/scripts/with-emulated-ftdi";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct Outcome {
  int code;  // exit code, or 128 + the signal
  std::string out;
};

class EmulatedFtdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) /
          (std::string("emulated-ftdi-") + info->name() + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("TAMRICK_EMULATED_FTDI", EMULATED_FTDI_RUNNER, 1);
    card = (dir / "card.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // `command` (a shell line; PROBE stands for the probe program) under the script.
  Outcome Under(const std::string& options, const std::string& command) {
    std::string line = command;
    for (size_t at; (at = line.find("PROBE")) != std::string::npos;) line.replace(at, 5, Quote(FTDI_PROBE));
    const std::string full = Quote(kScript) + " " + options + " " + Quote(card) + " -- sh -c " + Quote(line) + " >" +
                             Quote((dir / "out").string()) + " 2>" + Quote((dir / "err").string()) + " </dev/null";
    const int status = std::system(full.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, Slurp(dir / "out")};
  }

  std::map<std::string, std::string> Stats(const fs::path& file) {
    std::map<std::string, std::string> stats;
    std::istringstream in(Slurp(file));
    std::string key, value;
    while (in >> key >> value) stats[key] = value;
    return stats;
  }

  fs::path dir;
  std::string card;
};

// Synchronous bit-bang as AN_232R-01 and the datasheet have it, and the card on the pins.
TEST_F(EmulatedFtdiTest, DrivesThePinsAsTheChipDoes) {
  struct Case {
    const char* step;
    const char* options;
    const char* expected;
  };
  const Case cases[] = {
      // libftdi1 takes it for an R-series chip (bcdDevice 0x0600) and reads its strings.
      {"open", "", "opened FT232R, FTDI, FT232R USB UART, TAMSIM01\n"},
      {"open ABC123", "--serial ABC123", "opened FT232R, FTDI, FT232R USB UART, ABC123\n"},
      // The latency timer's default, 16 ms, through the synchronous control request.
      {"control", "", "latency 16 (1 byte)\n"},
      // AN_232R-01, "Synchronous Bit Bang Mode": the samples run one byte behind the output.
      {"an232r", "", "samples FF 55\n"},
      // 100 samples: a full packet and a short one, each behind its two status bytes; then the
      // latency timer sends the status bytes alone.
      {"packets", "", "read 104: [01 60] [01 60]\nread 2: [01 60]\n"},
      // 128 bytes from the host and 256 to it: a 500-byte transfer waits for the host to read.
      {"buffering", "", "done before reading 0\ndone after reading 1, status 0, sent 500, samples 500\n"},
      // Several transfers in flight each way lose no sample and keep their order.
      {"pipelined", "", "samples 512, one byte behind 511\n"},
      // Reset mode does not echo; in bit-bang, pins outside the mask read their inputs (D7: MISO).
      {"pins", "", "reset mode pins FF\nreset mode echo 0\nbitbang samples FF 80\nmasked samples F0 FA\n"},
      // The wiring: power, Programming Enable echoing, the signature of each chip.
      {"signature", "", "enable echo AC 53 00\nsignature 1E 93 01\n"},
      {"signature", "--chip 4414", "enable echo AC 53 00\nsignature 1E 92 01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.options);
    fs::remove(card);
    const Outcome run = Under(c.options, std::string("PROBE ") + c.step);
    EXPECT_EQ(run.code, 0) << Slurp(dir / "err");
    EXPECT_EQ(run.out, c.expected);
  }
  // The new card went back into its file.
  EXPECT_EQ(sim::ReadCardFile(card).chip, sim::Chip::kAt90s4414);
}

// What libftdi1 reports for each failure the adapter can show.
TEST_F(EmulatedFtdiTest, FailsAsARealAdapterDoes) {
  const std::string driver = "/sys/bus/usb/devices/1-1/1-1:1.0/driver";
  struct Case {
    std::string options;
    std::string command;
    int code;
    std::string expected;  // the start of the output
  };
  const Case cases[] = {
      {"--serial OTHER1", "PROBE open", 1, "error -3: device not found\n"},
      {"--refused", "PROBE open", 1, "error -4: usb_open() failed\n"},
      // ftdi_sio bound (sysfs shows it): libftdi1 detaches it and goes on; one that will not go
      // keeps the interface.
      {"--kernel-driver", "test -e " + driver + " && echo bound; PROBE an232r; test -e " + driver + " || echo unbound",
       0, "bound\nsamples FF 55\nunbound\n"},
      {"--kernel-driver-stuck", "PROBE open", 1,
       "error -5: unable to claim usb device. Make sure the default FTDI driver is not in use\n"},
      {"--not-bitbang", "PROBE an232r", 1, "no samples\n"},
      {"--unplug-after 300", "PROBE signature", 1, "error -4: usb bulk "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome run = Under(c.options, c.command);
    EXPECT_EQ(run.code, c.code) << Slurp(dir / "err");
    EXPECT_EQ(run.out.substr(0, c.expected.size()), c.expected);
  }
}

// A client that ends without closing leaves its claim; the next one gets the chip all the same.
TEST_F(EmulatedFtdiTest, TheNextClientGetsTheChipOfOneThatDied) {
  const Outcome run = Under("", "PROBE die && PROBE an232r");
  EXPECT_EQ(run.code, 0) << Slurp(dir / "err");
  EXPECT_EQ(run.out, "leaving\nsamples FF 55\n");
}

// The figures a benchmark reads: 2093 pin bytes sent 128 at a time, each chunk read back before the
// next (a round trip each), at libftdi1's 62500 x 4 Bd (divisor 12: 4 MHz bytes, 0.25 us each).
TEST_F(EmulatedFtdiTest, CountsTransfersAndModelsTheTime) {
  const fs::path stats = dir / "stats";
  // Written when the probe lets go, so a program that runs on sees them too.
  const Outcome run = Under("--stats " + Quote(stats.string()), "PROBE signature && cat " + stats.string());
  ASSERT_EQ(run.code, 0) << Slurp(dir / "err");
  EXPECT_NE(run.out.find("\nclocked_bytes 2093\n"), std::string::npos) << run.out;
  const auto s = Stats(stats);
  EXPECT_EQ(s.at("out_transfers"), "17");
  EXPECT_EQ(s.at("in_transfers"), "17");
  EXPECT_EQ(s.at("out_bytes"), "2093");
  EXPECT_EQ(s.at("in_bytes"), "2093");
  EXPECT_EQ(s.at("clocked_bytes"), "2093");
  EXPECT_EQ(s.at("round_trips"), "17");
  EXPECT_DOUBLE_EQ(std::stod(s.at("modeled_seconds")), 2093 * 0.25e-6 + 17 * 1e-3);
  EXPECT_TRUE(s.count("control_transfers") && s.count("waited_seconds"));
}

// The runner's exit status is the command's, and so is the signal that ended it.
TEST_F(EmulatedFtdiTest, TheCommandsStatusIsTheRunners) {
  EXPECT_EQ(Under("", "exit 7").code, 7);
  EXPECT_EQ(Under("", "kill -TERM $$").code, 128 + SIGTERM);
  // A command that is a script, which ldd cannot read, runs as well.
  const fs::path script = dir / "run.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 5\n";
  fs::permissions(script, fs::perms::owner_all);
  const std::string full = Quote(kScript) + " " + Quote(card) + " -- " + Quote(script.string()) + " </dev/null";
  const int status = std::system(full.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 5);
}

}  // namespace
