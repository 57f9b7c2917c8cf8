#pragma once
// An FTDI FT232R as its USB side shows it, with the simulated card on its eight I/O pins. Written
// from the FT232R datasheet (DS_FT232R), FTDI's AN_232R-01 ("Bit Bang Modes for the FT232R and
// FT245R"), AN232B-05 (baud rates) and the vendor requests as libftdi1 1.5 sends them (ftdi.h).
//
//   Buffers: 128 bytes from the host, 256 to it (DS_FT232R, "FIFO RX/TX buffers"). In synchronous
//            bit-bang a byte is clocked only while its sample has room to the host.
//   Sync bit-bang (SET_BITMODE 0x04): for each byte the pins are read, then driven; so the samples
//            run one byte behind (AN_232R-01: pins at 0xFF, send 0x55 0xAA, read 0xFF 0x55). Pins in
//            the direction mask read what they drive, the others their input (D7: the card's MISO;
//            the rest the chip's pull-ups, high).
//   Async bit-bang (0x01): the bytes drive the pins, nothing comes back.
//   Reset mode (0x00): the bytes leave on TXD as serial data; nothing comes back, the card sees no
//            lines (the UART's idle levels are not the three VCC bits together).
//   Byte period: the baud divisor decoded as the FT232R does (AN232B-05: 3 MHz / (n + eighths),
//            codes 0 and 1 for 3 and 2 MBd), and in bit-bang the byte rate is 16 times that baud
//            rate (AN_232R-01). libftdi1 multiplies the rate it is asked for by 4 in bit-bang
//            (ftdi_set_baudrate), so a program asking for B gets bytes at 64 B per second.
//   Purges: value 1 empties the buffer from the host, 2 the one to it (ftdi.h's note on SIO_TCOFLUSH
//            and SIO_TCIFLUSH); value 0 (SIO reset) both, and leaves the mode.
//
// Pins to the card: D0-D6 (TXD, RXD, RTS#, CTS#, DTR#, DSR#, DCD#) the card's data-register lines
// bits 0-6 (Card.h: VCC, XTAL1, RESET, MOSI, SCK), D7 (RI#) MISO. A pin not in the direction mask
// drives nothing: the card sees it low.
//
// Time, for the card and for the modeled figures: each clocked byte takes its byte period on the
// card's clock. New bytes that arrive when the chip had nothing left to clock and every sample had
// reached the host are a round trip, modeled as 1 ms. The real time the host spent beyond that 1 ms
// while the chip stood idle (its sleeps) reaches the card too, so its self-timed writes finish, and
// is counted apart (waitedSeconds), as it depends on the host.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Card.h"
#include "CardSession.h"
#include "Clock.h"

namespace emulated_ftdi {

struct Options {
  std::string cardFile;
  sim::Chip newCardChip = sim::Chip::kAt90s8515;
  std::string serial = "TAMSIM01";
  bool notBitbang = false;              // SET_BITMODE is taken and ignored
  std::optional<uint64_t> unplugAfter;  // pin bytes before the adapter is gone
};

struct Stats {
  uint64_t outTransfers = 0;  // bulk OUT URBs
  uint64_t inTransfers = 0;   // bulk IN URBs
  uint64_t controlTransfers = 0;
  uint64_t outBytes = 0;      // bytes the host sent on the bulk OUT endpoint
  uint64_t inBytes = 0;       // samples the host received (status bytes not counted)
  uint64_t clockedBytes = 0;  // bytes that drove the pins
  uint64_t roundTrips = 0;
  uint64_t byteTime = 0;  // the clocked bytes' periods, in 1/384 µs
  uint64_t waitedMicros = 0;
  double ModeledSeconds() const { return double(byteTime) / 384e6 + double(roundTrips) * 1e-3; }
};

struct Setup {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

class Ft232r {
 public:
  static constexpr size_t kFromHost = 128;
  static constexpr size_t kToHost = 256;
  static constexpr size_t kPacket = 64;
  static constexpr size_t kPayload = kPacket - 2;
  static constexpr std::array<uint8_t, 2> kStatus{0x01, 0x60};  // modem and line status, idle
  static constexpr uint64_t kRoundTripMicros = 1000;

  Ft232r(Options options, Clock& realTime, std::function<void(const std::string&)> report);
  ~Ft232r();
  Ft232r(const Ft232r&) = delete;
  Ft232r& operator=(const Ft232r&) = delete;

  // A control transfer: `data` holds wLength bytes (filled for IN). The count of bytes returned,
  // or -1 for a stall.
  int Control(const Setup& setup, uint8_t* data);
  // New bytes on the bulk OUT endpoint are about to arrive; `allRead`: no sample waits in a
  // transfer the host has not got back yet.
  void Arrive(bool allRead);
  // Takes what the buffer from the host has room for; the count taken.
  size_t Take(const uint8_t* bytes, size_t count);
  // Clocks what it can; true when a byte was taken off the buffer.
  bool Run();
  // Nothing left to clock.
  bool Idle() const { return fromHostCount_ == 0; }
  size_t Available() const { return toHostCount_; }
  // Up to `count` samples, oldest first.
  size_t Give(uint8_t* out, size_t count);

  bool Unplugged() const { return unplugged_; }
  // The card comes from its file (under its lock) while a client holds the interface, and goes
  // back into it when the client lets go. Raises std::runtime_error.
  void StartSession();
  void EndSession();
  bool InSession() const { return session_ != nullptr; }

  const Stats& GetStats() const { return stats_; }
  Stats& MutableStats() { return stats_; }
  const Options& GetOptions() const { return options_; }

  // The descriptors the device shows (also sysfs's "descriptors").
  static std::string DeviceDescriptor();
  static std::string ConfigDescriptor();

 private:
  enum class Mode : uint8_t { kReset, kAsync, kSync };

  uint8_t Pins();
  void DriveCard();
  void Purge(bool fromHost, bool toHost);
  int Standard(const Setup& setup, uint8_t* data);
  int Vendor(const Setup& setup, uint8_t* data);
  void AdvanceCard(uint64_t micros);

  Options options_;
  Clock& realTime_;
  std::function<void(const std::string&)> report_;
  std::unique_ptr<sim::CardSession> session_;
  Stats stats_;

  std::array<uint8_t, kFromHost> fromHost_{};
  size_t fromHostHead_ = 0, fromHostCount_ = 0;
  std::array<uint8_t, kToHost> toHost_{};
  size_t toHostHead_ = 0, toHostCount_ = 0;

  Mode mode_ = Mode::kReset;
  uint8_t mask_ = 0;
  uint8_t latch_ = 0xFF;
  uint8_t latency_ = 16;
  uint32_t period_ = 2500;             // the byte period in 1/384 µs: 9600 Bd, the chip's default
  uint64_t cardRemainder_ = 0;         // byte time not yet given to the card, in 1/384 µs
  std::optional<uint64_t> idleSince_;  // real time the chip last ran out of bytes
  uint64_t pinBytes_ = 0;
  bool unplugged_ = false;
};

}  // namespace emulated_ftdi
