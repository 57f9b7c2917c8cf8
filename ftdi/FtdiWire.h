#pragma once
// The card's wire on an FTDI FT232R in synchronous bit-bang mode: D0 to D6 (TXD, RXD, RTS#, CTS#,
// DTR#, DSR#, DCD#) carry the data register's bits 0 to 6, D7 (RI#) is MISO. Every byte written
// comes back as the pins were sampled just before the chip drove it (FTDI AN_232R-01, "Synchronous
// Bit Bang Mode": pins at 0xFF, send 0x55 0xAA, read 0xFF 0x55), so a sample of "the lines after
// everything driven so far" is the byte returned for the next byte written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Wire.h"

namespace ftdi {

inline constexpr uint8_t kOutputs = 0x7F;  // D0..D6 driven, D7 an input
inline constexpr uint8_t kMisoPin = 0x80;  // D7 (RI#)
// One pin byte per microsecond: the card's clock is our XTAL1 pin, and the link's waits and the
// loaders' budgets count card time at that rate. Fewer bytes per second than that only slow the
// card down (the chip holds its pins while it waits for the host), never speed it up.
inline constexpr uint64_t kBytesPerMicro = 1;

// The chip behind the wire, apart from the wire's framing so that the framing can be tried without
// a device. Every call raises lines::PortError (lines::PortBusy for a chip another program holds)
// with a text a person can act on.
class Chip {
 public:
  virtual ~Chip() = default;
  // Opens and claims the chip and sets it up for synchronous bit-bang with the lines at 0.
  virtual void Open() = 0;
  // Drives the lines to 0 and gives the chip back; never raises.
  virtual void Close() = 0;
  // Clocks out `count` pin bytes and gives back the `count` bytes sampled, in order.
  virtual void Exchange(const uint8_t* out, uint8_t* in, size_t count) = 0;
};

class FtdiWire final : public Wire {
 public:
  // A run this long is sent at once, whatever the caller flushes: memory stays bounded during long
  // holds and long runs of writes.
  static constexpr size_t kMaxRun = 1 << 20;

  explicit FtdiWire(std::unique_ptr<Chip> chip) : chip_(std::move(chip)) {}
  ~FtdiWire() override;

  void Drive(uint8_t latch) override;
  void Sample(uint32_t& bits) override;
  void Flush() override;
  bool AnswersAtOnce() const override { return false; }
  bool Hold(uint64_t micros) override;
  void Claim() override;
  void Release() override;

  // Pin bytes sent to the chip since the wire was made, and the exchanges that took them.
  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t Exchanges() const { return exchanges_; }

 private:
  struct Pending {
    size_t index;  // the returned byte that holds it
    uint32_t* bits;
  };
  // Sends the run so far and takes out the samples it holds; a sample that waits for a byte not
  // yet queued stays pending.
  void Send();

  std::unique_ptr<Chip> chip_;
  bool claimed_ = false;
  uint8_t latch_ = 0;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;
  std::vector<Pending> pending_;
  uint64_t bytesSent_ = 0;
  uint64_t exchanges_ = 0;
};

}  // namespace ftdi
