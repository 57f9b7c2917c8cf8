#include <gtest/gtest.h>

#include <vector>

#include "i2c/Eeprom24C64.h"
#include "i2c/I2cMonitor.h"

using sim::Eeprom24C64;
using sim::I2cEvent;

namespace {

// An open-drain master on the bare 24C64, one bus step per microsecond of the clock, with the
// decoder watching the same lines.
class Master {
 public:
  Master(Eeprom24C64& eeprom, VirtualClock& clock) : eeprom_(eeprom), clock_(clock) {}

  void Start() {
    Set(true, true);
    Set(true, false);
    Set(false, false);
  }
  void Stop() {
    Set(false, false);
    Set(true, false);
    Set(true, true);
  }
  bool Write(uint8_t byte) {
    for (int i = 7; i >= 0; --i) Clock((byte >> i) & 1);
    return !Clock(true);
  }
  uint8_t Read(bool ack) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = static_cast<uint8_t>((byte << 1) | Clock(true));
    Clock(!ack);
    return byte;
  }
  void Address(uint16_t address) {
    Write(static_cast<uint8_t>(address >> 8));
    Write(static_cast<uint8_t>(address));
  }
  // Start, device address and stop until acknowledged; returns the number of tries.
  int Poll(int limit = 100000) {
    for (int tries = 1; tries <= limit; ++tries) {
      Start();
      const bool ack = Write(0xA0);
      Stop();
      if (ack) return tries;
    }
    return -1;
  }
  std::vector<uint8_t> ReadAt(uint16_t address, int count) {
    Start();
    Write(0xA0);
    Address(address);
    Start();
    Write(0xA1);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(Read(i + 1 < count));
    Stop();
    return bytes;
  }
  void WriteAt(uint16_t address, const std::vector<uint8_t>& bytes) {
    Start();
    Write(0xA0);
    Address(address);
    for (uint8_t b : bytes) Write(b);
    Stop();
  }

  std::vector<I2cEvent> trace;

 private:
  // Puts data on SDA while SCL is low, then one clock pulse; returns SDA as seen with SCL high.
  bool Clock(bool sdaReleased) {
    Set(false, sdaReleased);
    Set(true, sdaReleased);
    const bool sda = sda_;
    Set(false, sdaReleased);
    return sda;
  }
  void Set(bool scl, bool sdaReleased) {
    clock_.Advance(1);
    for (int i = 0; i < 2; ++i) {  // the EEPROM's answer settles the line
      const bool sda = sdaReleased && !eeprom_.HoldsSdaLow();
      if (auto event = monitor_.Update(scl, sda)) trace.push_back(*event);
      eeprom_.Update(scl, sda);
      sda_ = sdaReleased && !eeprom_.HoldsSdaLow();
    }
  }

  Eeprom24C64& eeprom_;
  VirtualClock& clock_;
  sim::I2cMonitor monitor_;
  bool sda_ = true;
};

TEST(Eeprom24C64, ByteWriteThenRandomAndCurrentAddressReads) {
  VirtualClock clock;
  Eeprom24C64 eeprom(clock);
  Master bus(eeprom, clock);
  bus.Start();
  EXPECT_TRUE(bus.Write(0xA0));
  EXPECT_TRUE(bus.Write(0xE1)) << "the top three address bits are ignored";
  EXPECT_TRUE(bus.Write(0x23));
  EXPECT_TRUE(bus.Write(0x5A));
  bus.Stop();
  EXPECT_TRUE(eeprom.InWriteCycle());
  clock.Advance(Eeprom24C64::kDefaultWriteCycleMicros - 1);
  EXPECT_EQ(eeprom.Memory()[0x0123], 0xFF) << "written only when the cycle ends";
  clock.Advance(1);
  EXPECT_EQ(eeprom.Memory()[0x0123], 0x5A);
  EXPECT_FALSE(eeprom.InWriteCycle());

  eeprom.Memory()[0x0124] = 0x77;
  EXPECT_EQ(bus.ReadAt(0x0123, 1), std::vector<uint8_t>{0x5A});
  bus.Start();
  EXPECT_TRUE(bus.Write(0xA1));
  EXPECT_EQ(bus.Read(false), 0x77) << "current address: the one after the last read";
  bus.Stop();
  EXPECT_EQ(eeprom.AddressCounter(), 0x0125);
}

// The 24C64 datasheet (Microchip AT24C64, "Page Write"): up to 32 bytes go into one self-timed write cycle
// when they lie in the same row (address bits A12..A5 equal); "the lower five bits of the word address are
// internally incremented following the receipt of each data word. The higher-order address bits are not
// incremented", so at the page boundary the counter rolls over to the start of the same page, and bytes beyond
// 32 overwrite those sent first. Bytes of the page that were not sent keep their contents.
TEST(Eeprom24C64, PageWriteFollowsTheDatasheet) {
  struct Case {
    const char* what;
    uint16_t address;
    int count;
    std::vector<int> offsets;  // the page offset each byte lands on, in the order sent
  };
  const auto run = [](int from, int n) {
    std::vector<int> offsets;
    for (int i = 0; i < n; ++i) offsets.push_back((from + i) % 32);
    return offsets;
  };
  const Case cases[] = {
      {"a whole page from its start", 0x0400, 32, run(0, 32)},
      {"part of a page", 0x0405, 3, run(5, 3)},
      {"across the page boundary: wraps to the page's start", 0x041E, 4, run(30, 4)},
      {"more than 32 bytes: the first ones are overwritten", 0x0410, 34, run(16, 34)},
      {"the last page of the memory", 0x1FE0, 32, run(0, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    Eeprom24C64 eeprom(clock);
    for (size_t a = 0; a < Eeprom24C64::kSize; ++a) eeprom.Memory()[a] = static_cast<uint8_t>(a * 7 + 1);
    const std::vector<uint8_t> before(eeprom.Memory().begin(), eeprom.Memory().end());
    Master bus(eeprom, clock);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < c.count; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 ^ (i * 13)));
    bus.Start();
    ASSERT_TRUE(bus.Write(0xA0));
    bus.Address(c.address);
    for (uint8_t b : bytes) EXPECT_TRUE(bus.Write(b)) << "every data byte is acknowledged";
    bus.Stop();
    EXPECT_EQ(eeprom.WriteCyclesStarted(), 1u) << "one write cycle for the page";
    EXPECT_TRUE(eeprom.InWriteCycle());
    bus.Start();
    EXPECT_FALSE(bus.Write(0xA0)) << "deaf during the write cycle";
    bus.Stop();
    clock.Advance(Eeprom24C64::kDefaultWriteCycleMicros);

    std::vector<uint8_t> expected = before;
    const uint16_t page = c.address & ~31u;
    for (size_t i = 0; i < bytes.size(); ++i) expected[page + c.offsets[i]] = bytes[i];
    const std::vector<uint8_t> after(eeprom.Memory().begin(), eeprom.Memory().end());
    for (size_t a = 0; a < after.size(); ++a) ASSERT_EQ(after[a], expected[a]) << "address " << a;
    EXPECT_EQ(eeprom.AddressCounter(), page + (c.offsets.back() + 1) % 32) << "the last byte's address, plus one";
  }
}

TEST(Eeprom24C64, SequentialReadWrapsAtTheEndOfTheMemory) {
  VirtualClock clock;
  Eeprom24C64 eeprom(clock);
  Master bus(eeprom, clock);
  eeprom.Memory()[0x1FFF] = 0x11;
  eeprom.Memory()[0x0000] = 0x22;
  eeprom.Memory()[0x0001] = 0x33;
  EXPECT_EQ(bus.ReadAt(0x1FFF, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
}

TEST(Eeprom24C64, AcknowledgePollingEndsWithTheConfiguredWriteCycle) {
  for (uint64_t cycle : {uint64_t{5000}, uint64_t{12000}}) {
    VirtualClock clock;
    Eeprom24C64 eeprom(clock);
    eeprom.SetWriteCycleMicros(cycle);
    Master bus(eeprom, clock);
    bus.WriteAt(0x0000, {0x42});
    const uint64_t stoppedAt = clock.Peek();
    const int tries = bus.Poll();
    EXPECT_GT(tries, 1);
    // Each try is 30 bus steps; the acknowledged one starts within a try of the cycle's end.
    const uint64_t ackTryStart = clock.Peek() - 30;
    EXPECT_GE(ackTryStart + 30, stoppedAt + cycle);
    EXPECT_LT(ackTryStart, stoppedAt + cycle + 30);
    EXPECT_EQ(eeprom.Memory()[0], 0x42);
  }
}

TEST(Eeprom24C64, NoWriteCycleWithoutDataOrAfterARepeatedStart) {
  VirtualClock clock;
  Eeprom24C64 eeprom(clock);
  Master bus(eeprom, clock);
  bus.WriteAt(0x0100, {});  // address only, then stop
  EXPECT_FALSE(eeprom.InWriteCycle());
  bus.Start();
  bus.Write(0xA0);
  bus.Address(0x0100);
  bus.Write(0x99);
  bus.Start();  // abandons the write
  bus.Write(0xA1);
  EXPECT_EQ(bus.Read(false), 0xFF);
  bus.Stop();
  EXPECT_EQ(eeprom.WriteCyclesStarted(), 0u);
  EXPECT_EQ(eeprom.Memory()[0x0100], 0xFF);
}

TEST(Eeprom24C64, OtherDeviceAddressesGetNoAcknowledge) {
  VirtualClock clock;
  Eeprom24C64 eeprom(clock);
  Master bus(eeprom, clock);
  for (uint8_t device : {0xA2, 0xAE, 0x50, 0xB0}) {
    bus.Start();
    EXPECT_FALSE(bus.Write(device)) << int(device);
    EXPECT_FALSE(bus.Write(0x00)) << "ignored until the next start";
    bus.Stop();
  }
  bus.Start();
  EXPECT_TRUE(bus.Write(0xA0));
  bus.Stop();
}

TEST(Eeprom24C64, FaultSwitches) {
  {
    VirtualClock clock;
    Eeprom24C64 eeprom(clock);
    eeprom.GetFaults().absent = true;
    Master bus(eeprom, clock);
    bus.Start();
    EXPECT_FALSE(bus.Write(0xA0));
    bus.Stop();
    EXPECT_EQ(bus.ReadAt(0, 2), (std::vector<uint8_t>{0xFF, 0xFF})) << "nothing drives SDA";
  }
  {
    VirtualClock clock;
    Eeprom24C64 eeprom(clock);
    eeprom.GetFaults().writeCycleNeverEnds = true;
    Master bus(eeprom, clock);
    bus.WriteAt(0x0010, {0x01});
    EXPECT_EQ(bus.Poll(2000), -1);
    EXPECT_TRUE(eeprom.InWriteCycle());
    EXPECT_EQ(eeprom.Memory()[0x0010], 0xFF);
    eeprom.PowerDown();  // a power cycle gets the part answering again
    eeprom.PowerUp();
    EXPECT_EQ(bus.Poll(1), 1);
  }
  {
    // 24LC64 datasheet, Write-Protect: with WP high the part acknowledges the address and data
    // but starts no write cycle; the array keeps its bytes and reads are not affected.
    VirtualClock clock;
    Eeprom24C64 eeprom(clock);
    eeprom.Memory()[0x1FFF] = 0x11;
    eeprom.GetFaults().writeProtected = true;
    Master bus(eeprom, clock);
    bus.Start();
    EXPECT_TRUE(bus.Write(0xA0));
    bus.Address(0x1FFE);
    EXPECT_TRUE(bus.Write(0x5A));
    EXPECT_TRUE(bus.Write(0xA5));
    bus.Stop();
    EXPECT_FALSE(eeprom.InWriteCycle());
    EXPECT_EQ(eeprom.WriteCyclesStarted(), 0u);
    EXPECT_EQ(bus.Poll(1), 1) << "answers the next command at once";
    EXPECT_EQ(bus.ReadAt(0x1FFE, 2), (std::vector<uint8_t>{0xFF, 0x11}));
  }
}

TEST(Eeprom24C64, PowerLossInTheWriteCycleLosesTheData) {
  VirtualClock clock;
  Eeprom24C64 eeprom(clock);
  Master bus(eeprom, clock);
  bus.WriteAt(0x0020, {0x01, 0x02});
  clock.Advance(100);
  eeprom.PowerDown();
  EXPECT_FALSE(eeprom.InWriteCycle());
  EXPECT_EQ(eeprom.Memory()[0x0020], 0xFF);
}

TEST(I2cMonitor, DecodesStartBytesWithAcknowledgeAndStop) {
  VirtualClock clock;
  Eeprom24C64 eeprom(clock);
  eeprom.Memory()[0x0005] = 0xC3;
  Master bus(eeprom, clock);
  bus.ReadAt(0x0005, 1);
  using K = I2cEvent::Kind;
  const std::vector<I2cEvent> expected = {
      {K::kStart}, {K::kByte, 0xA0, true}, {K::kByte, 0x00, true},  {K::kByte, 0x05, true},
      {K::kStart}, {K::kByte, 0xA1, true}, {K::kByte, 0xC3, false}, {K::kStop},
  };
  EXPECT_EQ(bus.trace, expected);
}

}  // namespace
