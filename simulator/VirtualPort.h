#pragma once
#include <cstdint>
#include <limits>

#include "Card.h"
#include "Clock.h"
#include "PortDriver.h"

namespace sim {

// The simulated programmer's parallel port: the data register at the base address drives the card's lines,
// the status register at base + 1 carries MISO on bit 6 over a fixed idle pattern, every other register reads
// a constant and ignores writes. Each access takes the access time on the virtual clock, as on an ISA port.
class VirtualPort final : public PortDriver {
 public:
  static constexpr uint32_t kDefaultBase = 0x378;
  static constexpr uint32_t kDefaultAccessMicros = 1;
  // Status inputs with nothing attached: nERROR, SELECT and PAPER END high, BUSY reads 0 (inverted), the three
  // unused bits 1. Bit 6 is MISO.
  static constexpr uint8_t kDefaultStatusIdle = 0x3F;
  static constexpr uint8_t kMisoBit = 0x40;
  static constexpr uint8_t kDefaultOtherValue = 0xFF;

  VirtualPort(Card& card, VirtualClock& clock, uint32_t base = kDefaultBase)
      : card_(card), clock_(clock), base_(base) {}

  uint8_t ReadPort(uint32_t port) override {
    Access();
    if (port == base_) return latch_;
    if (port == base_ + 1) return static_cast<uint8_t>((statusIdle_ & ~kMisoBit) | (card_.Miso() ? kMisoBit : 0));
    return otherValue_;
  }

  void WritePort(uint32_t port, uint8_t value) override {
    Access();
    if (port != base_) return;
    pulses_ += (value & ~latch_ & Card::kXtal1) ? 1 : 0;
    latch_ = value;
    // The missed pulse is gone whole: the card sees XTAL1 low until the PC takes it low, so neither
    // edge of it reaches the card.
    const bool missed = pulses_ == missedPulse_ && (value & Card::kXtal1);
    card_.SetLines(missed ? static_cast<uint8_t>(value & ~Card::kXtal1) : value);
  }

  uint32_t Base() const { return base_; }
  void SetAccessMicros(uint32_t micros) { accessMicros_ = micros; }
  void SetStatusIdle(uint8_t pattern) { statusIdle_ = pattern; }
  void SetOtherValue(uint8_t value) { otherValue_ = value; }
  uint64_t Accesses() const { return accesses_; }
  // Rising XTAL1 edges the PC has made, the missed one included.
  uint64_t Pulses() const { return pulses_; }
  // Fault: the card leaves the slot once this many accesses have been made.
  void PullCardOutAfter(uint64_t accesses) { pullOutAfter_ = accesses; }
  // Fault: once this many XTAL1 pulses have reached the card, it misses the next one (a pulse lost on a
  // long cable): from then on it is a cycle behind the PC's count.
  void SlipXtal1After(uint64_t pulses) { missedPulse_ = pulses + 1; }

 private:
  void Access() {
    if (accesses_ == pullOutAfter_) card_.Remove();
    ++accesses_;
    clock_.Advance(accessMicros_);
  }

  Card& card_;
  VirtualClock& clock_;
  uint32_t base_;
  uint32_t accessMicros_ = kDefaultAccessMicros;
  uint8_t statusIdle_ = kDefaultStatusIdle;
  uint8_t otherValue_ = kDefaultOtherValue;
  uint8_t latch_ = 0;
  uint64_t accesses_ = 0;
  uint64_t pullOutAfter_ = std::numeric_limits<uint64_t>::max();
  uint64_t pulses_ = 0;
  uint64_t missedPulse_ = 0;  // counted from 1; 0: none (the count is past 0 at the first pulse)
};

}  // namespace sim
