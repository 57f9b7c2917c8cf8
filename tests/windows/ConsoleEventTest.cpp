// Ctrl-C and Ctrl-Break on the console do what SIGINT does on Linux: the first stops the command at
// its next port access, a second powers a real port's card off and ends the process at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <csignal>
#include <cstdio>

#include "Exception.h"
#include "Interrupt.h"
#include "PowerGuard.h"

#include "../LoudDriver.h"

namespace {

TEST(ConsoleEventDeathTest, CtrlBreakStopsTheCommandAndASecondEventEndsWith149) {
  EXPECT_EXIT(
      {
        power_guard::GuardedDriver port(std::make_unique<LoudDriver>());
        interrupt::InterruptibleDriver driver(port, nullptr);
        driver.WritePort(0x378, 0x5F);
        if (!interrupt::ConsoleEvent(CTRL_BREAK_EVENT) || interrupt::Signal() != SIGBREAK) std::_Exit(1);
        try {
          driver.WritePort(0x378, 0x55);
          std::_Exit(2);
        } catch (const Exception&) {
        }
        interrupt::ConsoleEvent(CTRL_C_EVENT);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(149), "W 0378 5F\nW 0378 00\n$");
}

TEST(ConsoleEvent, OnlyTheInterruptingEventsAreTaken) {
  EXPECT_FALSE(interrupt::ConsoleEvent(0x1234));
  EXPECT_EQ(interrupt::Signal(), 0);
}

}  // namespace
