#pragma once
// The PC end of the card for the loader's tests, reaching the simulated card only through its port: the
// programmer's lines, the datasheet's serial programming to put the loader into flash, and the loaders' byte
// links exactly as the programmer drives them (one XTAL1 pulse per card cycle; the standard loader's 13 pulses
// per bit sent, 13 and then 8 x 18 pulses for a reply, pulsing while it waits; the fast loader's handshake and
// counted cycles). Every pulse counts against a budget, so a test that goes wrong fails instead of running on.
#include <cstdint>
#include <map>
#include <vector>

#include "Clock.h"
#include "PortDriver.h"

namespace loadertest {

class CardPc {
 public:
  static constexpr uint8_t kVcc = 0x07, kXtal1 = 0x08, kReset = 0x10, kMosi = 0x20, kSck = 0x40;
  static constexpr uint8_t kMisoBit = 0x40;  // status register

  CardPc(PortDriver& port, VirtualClock& clock, uint64_t pulseBudget, uint32_t base = 0x378)
      : port_(port), clock_(clock), budget_(pulseBudget), base_(base) {}

  // --- Lines
  void WriteLatch() { port_.WritePort(base_, latch_); }
  void ClockPulse();
  bool ReadAck() { return (port_.ReadPort(base_ + 1) & kMisoBit) != 0; }
  void Delay(uint64_t ms) { clock_.Advance(ms * 1000); }
  uint64_t Pulses() const { return pulses_; }

  // --- Serial programming (card held in reset)
  void PowerOn();
  bool ProgrammingEnable();
  void ChipErase();
  // Writes every byte of the image, waiting out each write; the card reads the bytes back unchanged.
  void WriteFlash(const std::map<int, uint8_t>& image);
  uint8_t ReadFlash(int address);

  // --- The loader
  // Releases RESET and waits out the reset time-out.
  void StartLoader();
  // The loader has not yet driven MISO after its start: wait until it reads 0.
  void WaitForLoader();
  void SendLoaderByte(int value);
  uint8_t ReadLoaderByte();
  uint8_t Command(uint8_t command, uint8_t addressHigh, uint8_t addressLow, uint8_t data);
  // The fast loader's link. The handshake: pulses until the loader's ready, raises MOSI, pulses until MISO falls.
  void FastHandshake();
  // A 36-byte command (the command, the address, the count, the bytes) and its reply.
  uint8_t FastCommand(uint8_t command, uint16_t address, uint8_t count, const std::vector<uint8_t>& bytes = {});

 private:
  void Set(uint8_t mask, bool on);
  uint8_t Transfer(uint8_t out);
  uint8_t Instruction(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

  PortDriver& port_;
  VirtualClock& clock_;
  uint64_t budget_;
  uint32_t base_;
  uint8_t latch_ = 0;
  uint64_t pulses_ = 0;
};

}  // namespace loadertest
