#pragma once
// A minimal bit-banging programmer for the simulator's tests: it reaches the card only through port writes and
// status reads, following the datasheet's serial downloading sequence.
#include <array>
#include <cstdint>

#include "Clock.h"
#include "PortDriver.h"

namespace simtest {

class TestProgrammer {
 public:
  static constexpr uint8_t kVcc = 0x07, kXtal1 = 0x08, kReset = 0x10, kMosi = 0x20, kSck = 0x40;

  TestProgrammer(PortDriver& port, VirtualClock& clock, uint32_t base = 0x378)
      : port_(port), clock_(clock), base_(base) {}

  // Clock pulses per SCK phase (the datasheet asks for 2); 0 for a card with its own oscillator.
  int pulsesPerPhase = 2;

  void Write(uint8_t lines) {
    lines_ = lines;
    port_.WritePort(base_, lines_);
  }
  void Set(uint8_t mask, bool on) { Write(on ? (lines_ | mask) : (lines_ & ~mask)); }
  uint8_t Lines() const { return lines_; }
  void Pulses(int n) {
    for (int i = 0; i < n; ++i) {
      Set(kXtal1, true);
      Set(kXtal1, false);
    }
  }
  bool Miso() { return (port_.ReadPort(base_ + 1) & 0x40) != 0; }
  void WaitMs(uint64_t ms) { clock_.Advance(ms * 1000); }

  // Supply on with RESET and SCK low, 20 ms for it to rise, a positive RESET pulse, then the datasheet's 20 ms.
  void PowerOn() {
    Write(0);
    Write(kVcc);
    WaitMs(20);
    ResetPulse();
  }
  void ResetPulse(int pulses = 2) {
    Set(kReset, true);
    Pulses(pulses);
    Set(kReset, false);
    WaitMs(20);
  }
  void PowerOff() {
    Write(static_cast<uint8_t>((lines_ | kReset) & ~kXtal1));
    Write(0);
  }

  void SckPulse() {
    Set(kSck, true);
    Pulses(pulsesPerPhase);
    Set(kSck, false);
    Pulses(pulsesPerPhase);
  }
  // One byte out and one in, most significant bit first; MISO is read before each rising SCK edge.
  uint8_t Transfer(uint8_t out) {
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      Set(kMosi, (out >> bit) & 1);
      in = static_cast<uint8_t>(in << 1 | (Miso() ? 1 : 0));
      SckPulse();
    }
    return in;
  }
  std::array<uint8_t, 4> Instruction(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {Transfer(a), Transfer(b), Transfer(c), Transfer(d)};
  }

  bool ProgrammingEnable() { return Instruction(0xAC, 0x53, 0x00, 0x00)[2] == 0x53; }
  uint8_t ReadSignature(uint8_t index) { return Instruction(0x30, 0x00, index, 0x00)[3]; }
  uint8_t ReadFlash(uint32_t address) {
    const uint32_t word = address / 2;
    return Instruction(static_cast<uint8_t>(0x20 | (address & 1) << 3), word >> 8, word & 0xFF, 0)[3];
  }
  void WriteFlash(uint32_t address, uint8_t value) {
    const uint32_t word = address / 2;
    Instruction(static_cast<uint8_t>(0x40 | (address & 1) << 3), word >> 8, word & 0xFF, value);
  }
  uint8_t ReadEeprom(uint32_t address) { return Instruction(0xA0, address >> 8, address & 0xFF, 0)[3]; }
  void WriteEeprom(uint32_t address, uint8_t value) { Instruction(0xC0, address >> 8, address & 0xFF, value); }
  void ChipErase() { Instruction(0xAC, 0x80, 0x00, 0x00); }
  void WriteLockBits(uint8_t second) { Instruction(0xAC, second, 0x00, 0x00); }

 private:
  PortDriver& port_;
  VirtualClock& clock_;
  uint32_t base_;
  uint8_t lines_ = 0;
};

}  // namespace simtest
