#pragma once
#include <gtest/gtest.h>

#include <QComboBox>
#include <cstdint>
#include <memory>
#include <vector>

#include "Exception.h"
#include "MainFormTestAccess.h"
#include "MainUnit.h"
#include "Options.h"
#include "RecordingDriver.h"
#include "ScriptedPrompts.h"
#include "TLpt.h"

// A port driver that records every access with the virtual time it happened at.
class StampedDriver final : public PortDriver {
 public:
  explicit StampedDriver(VirtualClock& clock) : clock_(clock) {}
  uint8_t ReadPort(uint32_t port) override {
    Reach();
    times.push_back(clock_.Peek());
    return recorder.ReadPort(port);
  }
  void WritePort(uint32_t port, uint8_t value) override {
    Reach();
    times.push_back(clock_.Peek());
    recorder.WritePort(port, value);
  }
  void Claim(uint32_t port) override { recorder.Claim(port); }
  void Release() override { recorder.Release(); }

  RecordingDriver recorder;
  std::vector<uint64_t> times;  // one per entry of recorder.Log()
  size_t failAt = SIZE_MAX;     // the port goes away at this access: it and every later one raise

 private:
  void Reach() {
    if (times.size() >= failAt) throw Exception("Cannot reach the port");
  }

  VirtualClock& clock_;
};

// A window on one port at 0x378 whose accesses a recording driver logs; the card's answers
// are the status bytes queued on it.
class LinkTest : public ::testing::Test {
 protected:
  using A = TMainFormTestAccess;
  static constexpr uint32_t kBase = 0x378;
  static constexpr uint8_t kMisoHigh = 0x40;

  ScriptedPrompts prompts;
  VirtualClock clock;
  StampedDriver port{clock};
  RecordingDriver& driver = port.recorder;
  MainFormServices services = MakeServices();
  std::unique_ptr<TMainForm> form;

  MainFormServices MakeServices() {
    MainFormServices s{prompts, clock, nullptr};
    s.lpt.family.platformId = PlatformId::Linux;
    s.lpt.parportRoot = "/nonexistent/parport";
    s.lpt.simulatedPort = &port;
    return s;
  }

  void SetUp() override {
    PulseClock = true;
    DatasheetTiming = false;
    LogBytes = false;
    form = std::make_unique<TMainForm>(services);
    ASSERT_TRUE(A::LptPort(*form) && A::LptPort(*form)->Active());
    ASSERT_EQ(A::BaseAddr(*form), kBase);
    ASSERT_TRUE(A::PowerCycleRetry(*form));
    driver.ClearLog();
    port.times.clear();
  }
  void TearDown() override {
    PulseClock = true;
    DatasheetTiming = false;
  }

  // Status reads that give the card's output value, most significant bit first.
  void QueueByte(uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) driver.QueueReads({uint8_t((value >> bit) & 1 ? kMisoHigh : 0)});
  }
  void QueueBits(const std::vector<int>& bits) {
    for (int b : bits) driver.QueueReads({uint8_t(b ? kMisoHigh : 0)});
  }
  // Identification's box for what MISO showed on this port (which unqueued reads show as 0).
  QString NoDevice(MisoSeen seen, bool slowTried = true) {
    return QString::fromStdString(NoDeviceText(seen, form->Engine().Link().PortLabel(), slowTried));
  }
  void Clear() {
    driver.ClearLog();
    port.times.clear();
  }
};

// The bytes a trace shifts to the card: MOSI as it stands at each rising SCK edge, eight to a
// byte. Read instructions contribute their own SCK pulses with MOSI low.
inline std::vector<uint8_t> SentBytes(const std::vector<uint8_t>& writes) {
  std::vector<uint8_t> bytes;
  uint8_t previous = 0, current = 0;
  int bits = 0;
  for (uint8_t w : writes) {
    if ((w & 0x40) && !(previous & 0x40)) {
      current = uint8_t(current << 1 | ((w & 0x20) ? 1 : 0));
      if (++bits == 8) {
        bytes.push_back(current);
        bits = 0;
        current = 0;
      }
    }
    previous = w;
  }
  return bytes;
}

// Rising edges of RESET in a trace.
inline int ResetRises(const std::vector<uint8_t>& writes) {
  int rises = 0;
  uint8_t previous = 0;
  for (uint8_t w : writes) {
    if ((w & 0x10) && !(previous & 0x10)) ++rises;
    previous = w;
  }
  return rises;
}
