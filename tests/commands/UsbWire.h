#pragma once
// A USB bit-bang adapter's wire as the link sees it, on the simulated card's port: every drive and
// sample is held back until a flush, then played on the LPT port's wire in order, and time is the
// adapter's, not the port's: each pin byte takes the bit-bang byte period, a flush that has samples
// to return a round trip, and a hold is the chip clocking the same pin byte for as long. The
// port's own access time is set to 0 under it. The tests' budgets and the benchmarks' USB figures
// count on it.
#include <cstdint>
#include <vector>

#include "CardLink.h"
#include "Clock.h"
#include "VirtualPort.h"
#include "Wire.h"

class UsbWire final : public Wire {
 public:
  static constexpr uint64_t kByteMicros = 1;          // one pin byte at the bit-bang rate
  static constexpr uint64_t kRoundTripMicros = 1000;  // a bulk OUT and the IN with its samples

  UsbWire(TCardLink& link, VirtualClock& clock, sim::VirtualPort& port) : link_(link), clock_(clock) {
    port.SetAccessMicros(0);
  }

  void Drive(uint8_t latch) override { steps_.push_back({latch, 0, nullptr}); }
  void Sample(uint32_t& bits) override {
    steps_.push_back({0, 0, &bits});
    ++samples_;
  }
  bool Hold(uint64_t micros) override {
    steps_.push_back({0, micros, nullptr});
    return true;
  }
  void Flush() override {
    lpt_.port = link_.LptPort;
    lpt_.base = link_.BaseAddr;
    std::vector<Step> steps;
    steps.swap(steps_);
    const bool answers = samples_ > 0;
    samples_ = 0;
    for (const Step& step : steps) {
      if (step.bits) {
        lpt_.Sample(*step.bits);
      } else if (step.hold) {
        clock_.Advance(step.hold);
        holdMicros += step.hold;
      } else {
        clock_.Advance(kByteMicros);
        ++bytes;
        lpt_.Drive(step.latch);
      }
    }
    if (answers) {
      clock_.Advance(kRoundTripMicros);
      ++roundTrips;
    }
  }
  void Claim() override {
    lpt_.port = link_.LptPort;
    lpt_.Claim();
  }
  void Release() override { lpt_.Release(); }

  double Seconds() const { return double(bytes * kByteMicros + roundTrips * kRoundTripMicros + holdMicros) / 1e6; }

  uint64_t bytes = 0;
  uint64_t roundTrips = 0;
  uint64_t holdMicros = 0;

 private:
  struct Step {
    uint8_t latch;
    uint64_t hold;
    uint32_t* bits;
  };
  TCardLink& link_;
  VirtualClock& clock_;
  LptWire lpt_;
  std::vector<Step> steps_;
  uint64_t samples_ = 0;
};
