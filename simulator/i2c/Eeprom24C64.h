#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "Clock.h"
#include "RunningController.h"

namespace sim {

// A 24C64 two-wire serial EEPROM with its chip-select inputs A2..A0 tied low (device address
// 0xA0 to write, 0xA1 to read): 8 KB, two address bytes (the top three bits of the first are
// ignored), byte and 32-byte page writes (the address wraps inside the page), current-address,
// random and sequential reads (the address wraps at the end of the memory), and a self-timed
// write cycle after the stop condition during which it answers nothing, so acknowledge polling
// works. SDA is open drain: the EEPROM only ever pulls it low.
//
// Its write cycle runs on the card's clock.
class Eeprom24C64 final : public BusDevice {
 public:
  static constexpr size_t kSize = 8192;
  static constexpr size_t kPageSize = 32;
  static constexpr uint64_t kDefaultWriteCycleMicros = 5000;

  struct Faults {
    bool absent = false;               // no 24C64 on the card: nothing answers on the bus
    bool writeCycleNeverEnds = false;  // a write cycle, once started, never ends (nor writes)
    // WP tied high (Microchip 24LC64 datasheet, Write-Protect): the whole array is protected. The
    // part still acknowledges address and data, but the stop starts no write cycle, so it answers
    // the next command at once; reads are not affected.
    bool writeProtected = false;
  };

  explicit Eeprom24C64(const VirtualClock& clock) : clock_(clock) { memory_.fill(0xFF); }

  // BusDevice. A change of SCL together with SDA counts as an SCL edge seen with the new SDA.
  void PowerUp() override;
  void PowerDown() override;  // a write cycle that has not run its time loses its data
  void Update(bool scl, bool sda) override;
  bool HoldsSdaLow() const override { return pullSda_; }
  // The contents, with a write cycle that has run its time applied.
  std::span<uint8_t> Memory() override {
    Settle();
    return memory_;
  }

  // Ends a write cycle whose time has passed (the bus does that on its own at its next change).
  void Settle();
  bool InWriteCycle() {
    Settle();
    return writing_;
  }
  uint16_t AddressCounter() const { return counter_; }
  uint64_t WriteCyclesStarted() const { return writeCycles_; }

  void SetWriteCycleMicros(uint64_t micros) { writeCycleMicros_ = micros; }
  uint64_t WriteCycleMicros() const { return writeCycleMicros_; }
  Faults& GetFaults() { return faults_; }
  const Faults& GetFaults() const { return faults_; }

 private:
  enum class Phase : uint8_t { kIdle, kDevice, kAddressHigh, kAddressLow, kWriteData, kReadData, kIgnore };

  void OnClockRise(bool sda);
  void OnClockFall();
  void ByteReceived();
  void LoadNextByte();
  void DriveBit(int index) { pullSda_ = !((outByte_ >> index) & 1); }

  const VirtualClock& clock_;
  std::array<uint8_t, kSize> memory_;
  uint64_t writeCycleMicros_ = kDefaultWriteCycleMicros;
  Faults faults_;

  bool scl_ = true;
  bool sda_ = true;
  bool pullSda_ = false;
  Phase phase_ = Phase::kIdle;
  int clocks_ = 0;  // rising SCL edges in the current nine-clock byte frame
  uint8_t shift_ = 0;
  uint8_t outByte_ = 0;
  bool masterAck_ = false;
  uint16_t counter_ = 0;  // the internal address counter
  uint8_t addressHigh_ = 0;

  std::array<uint8_t, kPageSize> page_{};
  uint32_t pageMask_ = 0;  // which bytes of page_ were received
  uint16_t pageBase_ = 0;
  bool writing_ = false;
  uint64_t writeEnd_ = 0;
  uint64_t writeCycles_ = 0;
};

}  // namespace sim
