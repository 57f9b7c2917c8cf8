#pragma once
// The card's wire: the programmer's pins, whatever adapter carries them. The link and the loaders
// drive the lines and read MISO only through it. An adapter that answers at once (a parallel port)
// does each step as it comes; one whose every answer is a round trip (a USB bit-bang chip) queues
// the steps and sends them at a flush, so a caller flushes only where it cannot go on without an
// answer.
#include <cstddef>
#include <cstdint>
#include <vector>

class TLptPort;

class Wire {
 public:
  virtual ~Wire() = default;

  // The lines to `latch`: data-register bits 0 to 6, as the programmer's lines name them.
  virtual void Drive(uint8_t latch) = 0;
  // Asks for MISO as the card shows it after everything driven so far; the answer's index among
  // the samples asked for since Reset, to be read after Flush.
  virtual int Sample() = 0;
  // Everything driven has reached the card, and every sample asked for is in.
  virtual void Flush() = 0;
  // A sample asked for since Reset, after the Flush that brought it.
  virtual bool Miso(int index) const = 0;
  // The samples taken so far are forgotten: the next one asked for is index 0.
  virtual void Reset() = 0;

  // MISO now, for a caller that cannot go on without it (a poll, a handshake): Reset, one sample
  // and a Flush.
  virtual bool ReadMiso() {
    Reset();
    const int index = Sample();
    Flush();
    return Miso(index);
  }
};

// The wire on an LPT port: each drive a write of the data register and each sample a read of the
// status register's ACK input, both at once, so Flush has nothing to do and the port sees exactly
// the steps as they were asked for. The port's own errors (an adapter unplugged, an interruption
// raised from an access) come out as PortError.
class LptWire final : public Wire {
 public:
  // The link's port and base address, read at each access: the engine may replace either.
  LptWire(TLptPort* const& port, const uint16_t& base) : port_(port), base_(base) {}

  void Drive(uint8_t latch) override;
  int Sample() override {
    samples_.push_back(Read());
    return int(samples_.size()) - 1;
  }
  void Flush() override {}
  bool Miso(int index) const override { return samples_[std::size_t(index)] != 0; }
  void Reset() override { samples_.clear(); }
  bool ReadMiso() override {
    samples_.clear();
    return Read();
  }

 private:
  bool Read();

  TLptPort* const& port_;
  const uint16_t& base_;
  std::vector<uint8_t> samples_;
};
