// A process that ends by a signal or a crash powers a real port's card off first: the kernel
// never restores the data register that feeds the card's supply.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "PowerGuard.h"

#include "../LoudDriver.h"

namespace {

TEST(PowerGuardDeathTest, ASignalOrACrashPowersTheLastDataRegisterOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int signal;
    bool crash;
  } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false},  {SIGQUIT, false},
               {SIGUSR1, false}, {SIGUSR2, false}, {SIGALRM, false}, {SIGABRT, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const auto run = [&] {
      power_guard::GuardedDriver port(std::make_unique<LoudDriver>());
      if (c.crash)
        power_guard::InstallCrashHandlers();
      else
        power_guard::InstallExitHandlers();
      port.WritePort(0x3BC, 0x17);
      std::raise(c.signal);
      std::fprintf(stderr, "still running\n");
      std::_Exit(0);
    };
    if (c.crash)
      EXPECT_EXIT(run(), ::testing::KilledBySignal(c.signal), "W 03BC 17\nW 03BC 00\n$");
    else
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + c.signal), "W 03BC 17\nW 03BC 00\n$");
  }
}

// A reader that goes away (the window's output piped into `head`) is a failed write, not the end.
TEST(PowerGuardDeathTest, SigpipeIsIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        power_guard::GuardedDriver port(std::make_unique<LoudDriver>());
        power_guard::InstallExitHandlers();
        port.WritePort(0x378, 0x17);
        std::raise(SIGPIPE);
        std::fprintf(stderr, "still running\n");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "W 0378 17\nstill running\n$");
}

// Nothing is written before the first write, after a 0 (the card is off and the port may be given
// back already: claiming it again is no work for a signal handler), or after the driver went.
TEST(PowerGuard, NothingIsWrittenForACardThatIsOffOrAfterTheDriverWent) {
  {
    power_guard::GuardedDriver port(std::make_unique<LoudDriver>());
    testing::internal::CaptureStderr();
    power_guard::PowerOff();
    port.WritePort(0x378, 0x5F);
    port.WritePort(0x378, 0x00);
    power_guard::PowerOff();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "W 0378 5F\nW 0378 00\n");
    port.WritePort(0x378, 0x5F);
  }
  testing::internal::CaptureStderr();
  power_guard::PowerOff();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The open's clear is the driver's own (ppdev claims, writes 0 and releases): the guard passes it on,
// rather than a write that would claim the port and keep it, and has nothing to power off after it.
TEST(PowerGuard, TheOpensClearIsTheDriversOwnAndLeavesNothingToPowerOff) {
  struct Clearing final : PortDriver {
    uint8_t ReadPort(uint32_t) override { return 0; }
    void WritePort(uint32_t port, uint8_t) override { writes.push_back(port); }
    void Clear(uint32_t port) override { cleared.push_back(port); }
    std::vector<uint32_t> writes, cleared;
  };
  auto inner = std::make_unique<Clearing>();
  Clearing& driver = *inner;
  power_guard::GuardedDriver port(std::move(inner));
  port.Clear(0x378);
  power_guard::PowerOff();
  EXPECT_EQ(driver.cleared, std::vector<uint32_t>{0x378});
  EXPECT_EQ(driver.writes, std::vector<uint32_t>{});
}

}  // namespace
