#pragma once
// The card's wire: the programmer's pins, whatever adapter carries them. The link and the loaders
// drive the lines and read MISO only through it. An adapter that answers at once (a parallel port)
// does each step as it comes; one whose every answer is a round trip (a USB bit-bang chip) queues
// the steps and sends them at a flush, so a caller flushes only where it cannot go on without an
// answer, and asks for the samples it needs as it clocks.
#include <cstdint>

#include "ProgrammerLines.h"
#include "TLpt.h"

class Wire {
 public:
  virtual ~Wire() = default;

  // The lines to `latch`: data-register bits 0 to 6, as the programmer's lines name them.
  virtual void Drive(uint8_t latch) = 0;
  // Asks for MISO as the card shows it after everything driven so far, shifted into `bits`
  // (bits << 1 | MISO) by the time the next Flush returns, in the order asked for; a wire that
  // answers at once shifts it in at once. `bits` must live until that Flush.
  virtual void Sample(uint32_t& bits) = 0;
  // Everything driven has reached the card, and every sample asked for is in.
  virtual void Flush() = 0;
  // Whether each sample is in as soon as it is asked for (a parallel port): a caller may then look
  // at MISO step by step at no cost. Otherwise every look is a round trip, so a caller clocks ahead
  // with samples and finds what it waits for in them afterwards.
  virtual bool AnswersAtOnce() const { return false; }
  // Lets `micros` of the card's time pass with the lines as they are, queued like a drive (a USB
  // chip clocks the same pin byte again and again); false: the wire cannot, and the caller flushes
  // and waits on its clock.
  virtual bool Hold(uint64_t micros) {
    (void)micros;
    return false;
  }
  // Around each command: the adapter taken for this program alone (PortBusy when another program
  // keeps it, PortError for any other failure), and given back with the card's lines at 0.
  virtual void Claim() {}
  virtual void Release() {}

  // MISO now, for a caller that cannot go on without it (a poll, a handshake): a sample and a
  // Flush.
  virtual bool ReadMiso() {
    uint32_t bits = 0;
    Sample(bits);
    Flush();
    return bits != 0;
  }
};

// The wire on an LPT port: each drive a write of the data register and each sample a read of the
// status register's ACK input, both at once, so Flush has nothing to do and the port sees exactly
// the steps as they were asked for. The port's own errors (an adapter unplugged, an interruption
// raised from an access) come out as PortError.
class LptWire final : public Wire {
 public:
  // The port component and the selected port's base address, read at each access: the engine may
  // replace either.
  TLptPort* port = nullptr;
  uint16_t base = 0;

  void Drive(uint8_t latch) override {
    // Without a port component (start-up stopped early) there is nothing to drive.
    if (!port) lines::PortNotOpen();
    try {
      port->WritePort(base, latch);
    } catch (const Exception& e) {
      throw lines::PortError(e.what());
    }
  }
  void Sample(uint32_t& bits) override { bits = bits << 1 | (Read() ? 1 : 0); }
  void Flush() override {}
  bool AnswersAtOnce() const override { return true; }
  bool ReadMiso() override { return Read(); }
  void Claim() override;
  void Release() override;

  bool Read() {
    // Without a port component (start-up stopped early) there is nothing to read.
    if (!port) lines::PortNotOpen();
    try {
      return port->ReadAck() != 0;
    } catch (const Exception& e) {
      throw lines::PortError(e.what());
    }
  }
};
