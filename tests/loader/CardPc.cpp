#include "CardPc.h"

#include <stdexcept>
#include <string>

namespace loadertest {

namespace {
// Generous waits: the datasheet's flash write and chip erase times, and its 20 ms before Programming Enable.
constexpr uint64_t kFlashWriteMs = 10;
constexpr uint64_t kChipEraseMs = 30;
constexpr uint64_t kEnableWaitMs = 21;
// StartLoader's wait, far beyond the controller's reset time-out.
constexpr uint64_t kStartLoaderMs = 100;
}  // namespace

void CardPc::ClockPulse() {
  if (++pulses_ > budget_) throw std::runtime_error("pulse budget of " + std::to_string(budget_) + " exceeded");
  latch_ |= kXtal1;
  WriteLatch();
  latch_ &= ~kXtal1;
  WriteLatch();
}

void CardPc::Set(uint8_t mask, bool on) {
  latch_ = on ? (latch_ | mask) : (latch_ & ~mask);
  WriteLatch();
}

void CardPc::PowerOn() {
  latch_ = 0;
  WriteLatch();
  latch_ = kVcc;
  WriteLatch();
  Set(kReset, true);
  ClockPulse();
  ClockPulse();
  Set(kReset, false);
  Delay(kEnableWaitMs);
}

// SCK high and low for two card cycles each, as the datasheet asks; MISO read before the rising edge.
uint8_t CardPc::Transfer(uint8_t out) {
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    Set(kMosi, (out >> bit) & 1);
    in = static_cast<uint8_t>(in << 1 | (ReadAck() ? 1 : 0));
    Set(kSck, true);
    ClockPulse();
    ClockPulse();
    Set(kSck, false);
    ClockPulse();
    ClockPulse();
  }
  return in;
}

uint8_t CardPc::Instruction(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Transfer(a);
  Transfer(b);
  const uint8_t echo = Transfer(c);
  const uint8_t last = Transfer(d);
  return a == 0xAC && b == 0x53 ? echo : last;
}

bool CardPc::ProgrammingEnable() { return Instruction(0xAC, 0x53, 0x00, 0x00) == 0x53; }

void CardPc::ChipErase() {
  Instruction(0xAC, 0x80, 0x00, 0x00);
  Delay(kChipEraseMs);
  Set(kReset, true);
  ClockPulse();
  ClockPulse();
  Set(kReset, false);
  Delay(kEnableWaitMs);
  if (!ProgrammingEnable()) throw std::runtime_error("no Programming Enable echo after Chip Erase");
}

void CardPc::WriteFlash(const std::map<int, uint8_t>& image) {
  for (const auto& [address, value] : image) {
    const int word = address / 2;
    Instruction(static_cast<uint8_t>(0x40 | (address & 1) << 3), static_cast<uint8_t>(word >> 8),
                static_cast<uint8_t>(word & 0xFF), value);
    Delay(kFlashWriteMs);
  }
}

uint8_t CardPc::ReadFlash(int address) {
  const int word = address / 2;
  return Instruction(static_cast<uint8_t>(0x20 | (address & 1) << 3), static_cast<uint8_t>(word >> 8),
                     static_cast<uint8_t>(word & 0xFF), 0);
}

void CardPc::StartLoader() {
  latch_ |= kReset;
  WriteLatch();
  ClockPulse();
  Delay(kStartLoaderMs);
}

void CardPc::WaitForLoader() {
  while (ReadAck()) ClockPulse();
}

void CardPc::SendLoaderByte(int value) {
  while (!ReadAck()) ClockPulse();
  for (int bit = 7; bit >= 0; --bit) {
    latch_ = ((value >> bit) & 1) ? (latch_ | kMosi) : (latch_ & ~kMosi);
    WriteLatch();
    for (int i = 0; i < 13; ++i) ClockPulse();
  }
  while (ReadAck()) ClockPulse();
  latch_ &= ~kMosi;  // reaches the port with the next pulse
}

uint8_t CardPc::ReadLoaderByte() {
  while (!ReadAck()) ClockPulse();
  while (ReadAck()) ClockPulse();
  for (int i = 0; i < 13; ++i) ClockPulse();
  uint8_t result = 0;
  for (int bit = 0; bit < 8; ++bit) {
    result = static_cast<uint8_t>(result << 1 | (ReadAck() ? 1 : 0));
    for (int i = 0; i < 18; ++i) ClockPulse();
  }
  return result;
}

uint8_t CardPc::Command(uint8_t command, uint8_t addressHigh, uint8_t addressLow, uint8_t data) {
  SendLoaderByte(command);
  SendLoaderByte(addressHigh);
  SendLoaderByte(addressLow);
  SendLoaderByte(data);
  return ReadLoaderByte();
}

void CardPc::FastHandshake() {
  while (!ReadAck()) ClockPulse();
  latch_ |= kMosi;  // with the next pulse
  do {
    ClockPulse();
  } while (ReadAck());
  latch_ &= ~kMosi;
}

uint8_t CardPc::FastCommand(uint8_t command, uint16_t address, uint8_t count, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> block = {command, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), count};
  block.insert(block.end(), bytes.begin(), bytes.end());
  block.resize(36);
  FastHandshake();
  // The loader samples bit k of byte j in cycle 7 + 22j + 2k and sees the pins as they were two cycles
  // earlier: the bit goes out with that earlier pulse and stays for two.
  uint64_t cycle = 0;
  for (int j = 0; j < 36; ++j) {
    for (int k = 0; k < 8; ++k) {
      const uint64_t put = 7 + 22 * j + 2 * k - 2;
      while (cycle + 1 < put) {
        ClockPulse();
        ++cycle;
      }
      latch_ = (block[j] >> (7 - k)) & 1 ? (latch_ | kMosi) : (latch_ & ~kMosi);
      ClockPulse();
      ++cycle;
    }
  }
  ClockPulse();
  latch_ &= ~kMosi;
  FastHandshake();
  // Bit k on MISO from the end of cycle 9 + 7k for seven cycles: read after its third.
  uint8_t reply = 0;
  cycle = 0;
  for (int k = 0; k < 8; ++k) {
    while (cycle < 12 + 7 * static_cast<uint64_t>(k)) {
      ClockPulse();
      ++cycle;
    }
    reply = static_cast<uint8_t>(reply << 1 | (ReadAck() ? 1 : 0));
  }
  while (cycle < 63) {
    ClockPulse();
    ++cycle;
  }
  return reply;
}

}  // namespace loadertest
