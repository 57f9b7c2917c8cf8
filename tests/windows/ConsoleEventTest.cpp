// Ctrl-C and Ctrl-Break on the console do what SIGINT does on Linux: the first stops the command at
// its next port access, a second powers a real port's card off and ends the process at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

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

// The console's events come on a thread of their own while the command's thread may be inside a
// write. Here the write of 5F is on its way (its value not yet on the lines) when the console
// closes: the handler's power-off waits for it, so the 0 comes last, and the command's next write
// never happens.
class WriteOnItsWay final : public PortDriver {
 public:
  uint8_t ReadPort(uint32_t) override { return 0; }
  void WritePort(uint32_t port, uint8_t value) override {
    if (value == 0x5F) {
      std::thread([] { interrupt::ConsoleEvent(CTRL_CLOSE_EVENT); }).detach();
      // On until the power-off has begun, or its 0 is already out.
      while (!power_guard::Stopping() && !zeroOut_.load()) SwitchToThread();
      Say(port, value);
      writeDone_.store(true);
      return;
    }
    Say(port, value);
    if (value != 0) return;
    zeroOut_.store(true);
    // The process ends when the handler returns; a write still on its way lands first.
    while (!writeDone_.load()) SwitchToThread();
  }

 private:
  static void Say(uint32_t port, uint8_t value) {
    std::fprintf(stderr, "W %04X %02X\n", unsigned(port), unsigned(value));
    std::fflush(stderr);
  }
  std::atomic<bool> zeroOut_{false};
  std::atomic<bool> writeDone_{false};
};

TEST(ConsoleEventDeathTest, ClosingTheConsoleStopsTheWriterBeforeItsPowerOff) {
  EXPECT_EXIT(
      {
        power_guard::GuardedDriver port(std::make_unique<WriteOnItsWay>());
        port.WritePort(0x378, 0x17);
        port.WritePort(0x378, 0x5F);
        port.WritePort(0x378, 0x55);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(143), "^W 0378 17\nW 0378 5F\nW 0378 00\n$");
}

TEST(ConsoleEvent, OnlyTheInterruptingEventsAreTaken) {
  EXPECT_FALSE(interrupt::ConsoleEvent(0x1234));
  EXPECT_EQ(interrupt::Signal(), 0);
}

}  // namespace
