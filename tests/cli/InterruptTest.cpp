// The command line's interruption: the first signal stops the command at its next port access,
// a second ends the process at once after powering a real port's card off.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Exception.h"
#include "Interrupt.h"
#include "PowerGuard.h"

namespace {

// Says every write on standard error, where a death test can see it.
class LoudDriver final : public PortDriver {
 public:
  uint8_t ReadPort(uint32_t) override { return 0x7F; }
  void WritePort(uint32_t port, uint8_t value) override {
    std::fprintf(stderr, "W %04X %02X\n", unsigned(port), unsigned(value));
    writes.push_back(value);
  }
  std::vector<uint8_t> writes;
};

TEST(Interrupt, TheFirstSignalFailsOneAccessAndLetsTheCleanupThrough) {
  LoudDriver inner;
  int stopped = 0;
  interrupt::InterruptibleDriver driver(inner, [&] { ++stopped; });
  driver.WritePort(0x378, 0x5F);
  EXPECT_EQ(interrupt::Signal(), 0);

  interrupt::Raise(SIGTERM);
  EXPECT_EQ(interrupt::Signal(), SIGTERM);
  EXPECT_THROW(driver.WritePort(0x378, 0x55), Exception);
  EXPECT_EQ(stopped, 1);
  // The command's power-off after it goes through.
  driver.WritePort(0x378, 0x00);
  EXPECT_EQ(driver.ReadPort(0x379), 0x7F);
  EXPECT_EQ(inner.writes, (std::vector<uint8_t>{0x5F, 0x00}));
  EXPECT_EQ(stopped, 1);
}

TEST(InterruptDeathTest, ASecondSignalPowersARealPortOffAndEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        power_guard::GuardedDriver port(std::make_unique<LoudDriver>());
        interrupt::InterruptibleDriver driver(port, nullptr);
        driver.WritePort(0x278, 0x5F);
        interrupt::Raise(SIGINT);
        interrupt::Raise(SIGINT);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(130), "W 0278 5F\nW 0278 00\n$");
}

}  // namespace
