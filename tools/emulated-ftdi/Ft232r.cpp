#include "Ft232r.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "CardFile.h"
#include "CardFileLock.h"
#include "VirtualPort.h"
#include "avr/AvrController.h"
#include "i2c/Eeprom24C64.h"

namespace emulated_ftdi {

namespace {

constexpr uint8_t kMiso = 0x80;       // D7 (RI#)
constexpr uint8_t kCardLines = 0x7F;  // D0-D6
constexpr uint32_t kBase = sim::VirtualPort::kDefaultBase;

// AN232B-05: the three bits of the divisor's fraction, as codes, in eighths.
constexpr std::array<uint32_t, 8> kEighths{0, 4, 2, 1, 3, 5, 6, 7};

// The byte period in 1/384 µs (8 x the divisor, for the 16 x baud byte rate of 3 MHz / divisor).
uint32_t PeriodOf(uint16_t value, uint16_t index) {
  const uint32_t whole = value & 0x3FFF;
  const uint32_t code = (value >> 14) | ((index & 1u) << 2);
  const uint32_t eighths = whole * 8 + kEighths[code];
  if (eighths == 0) return 8;                        // 3 MBd
  if (whole == 1 && kEighths[code] == 0) return 12;  // 2 MBd
  return eighths;
}

std::string StringDescriptor(const std::string& text) {
  std::string out(2, '\0');
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  out[0] = char(out.size());
  out[1] = 3;
  return out;
}

}  // namespace

Ft232r::Ft232r(Options options, Clock& realTime, std::function<void(const std::string&)> report)
    : options_(std::move(options)), realTime_(realTime), report_(std::move(report)) {}

Ft232r::~Ft232r() { EndSession(); }

std::string Ft232r::DeviceDescriptor() {
  // USB 2.0, vendor class, EP0 8 bytes, 0403:6001, bcdDevice 6.00 (an R-series chip to libftdi),
  // strings 1-3, one configuration.
  static const uint8_t bytes[] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x03,
                                  0x04, 0x01, 0x60, 0x00, 0x06, 0x01, 0x02, 0x03, 0x01};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string Ft232r::ConfigDescriptor() {
  // One interface, vendor class, bulk IN 0x81 and OUT 0x02 of 64 bytes; bus powered, 90 mA.
  static const uint8_t bytes[] = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x2D,  //
                                  0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,  //
                                  0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,              //
                                  0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

int Ft232r::Control(const Setup& setup, uint8_t* data) {
  ++stats_.controlTransfers;
  if ((setup.requestType & 0x60) == 0x40) return Vendor(setup, data);
  if ((setup.requestType & 0x60) == 0x00) return Standard(setup, data);
  return -1;
}

int Ft232r::Standard(const Setup& setup, uint8_t* data) {
  const bool in = setup.requestType & 0x80;
  auto reply = [&](const std::string& bytes) {
    const size_t n = std::min<size_t>(bytes.size(), setup.length);
    std::memcpy(data, bytes.data(), n);
    return int(n);
  };
  switch (setup.request) {
    case 0x00:  // GET_STATUS
      return in ? reply(std::string(2, '\0')) : -1;
    case 0x06: {  // GET_DESCRIPTOR
      if (!in) return -1;
      const uint8_t type = setup.value >> 8, index = setup.value & 0xFF;
      if (type == 1) return reply(DeviceDescriptor());
      if (type == 2 && index == 0) return reply(ConfigDescriptor());
      if (type == 3) {
        if (index == 0) return reply(std::string("\x04\x03\x09\x04", 4));  // English (US)
        if (index == 1) return reply(StringDescriptor("FTDI"));
        if (index == 2) return reply(StringDescriptor("FT232R USB UART"));
        if (index == 3) return reply(StringDescriptor(options_.serial));
      }
      return -1;
    }
    case 0x08:  // GET_CONFIGURATION
      return in ? reply(std::string(1, '\1')) : -1;
    case 0x01:  // CLEAR_FEATURE
    case 0x03:  // SET_FEATURE
    case 0x09:  // SET_CONFIGURATION
    case 0x0B:  // SET_INTERFACE
      return in ? -1 : 0;
    default:
      return -1;
  }
}

int Ft232r::Vendor(const Setup& setup, uint8_t* data) {
  const bool in = setup.requestType & 0x80;
  switch (setup.request) {
    case 0x00:  // SIO_RESET: 0 reset, 1 the buffer from the host, 2 the one to it
      if (setup.value > 2) return -1;
      Purge(setup.value != 2, setup.value != 1);
      return 0;
    case 0x01:  // SIO_SET_MODEM_CTRL
    case 0x02:  // SIO_SET_FLOW_CTRL
    case 0x04:  // SIO_SET_DATA
    case 0x06:  // SIO_SET_EVENT_CHAR
    case 0x07:  // SIO_SET_ERROR_CHAR
      return 0;
    case 0x03:  // SIO_SET_BAUD_RATE
      period_ = PeriodOf(setup.value, setup.index);
      return 0;
    case 0x05:  // SIO_POLL_MODEM_STATUS
      if (!in || setup.length < 2) return -1;
      std::memcpy(data, kStatus.data(), 2);
      return 2;
    case 0x09:  // SIO_SET_LATENCY_TIMER: 1 to 255 ms
      if ((setup.value & 0xFF) == 0) return -1;
      latency_ = uint8_t(setup.value);
      return 0;
    case 0x0A:  // SIO_GET_LATENCY_TIMER
      if (!in || setup.length < 1) return -1;
      data[0] = latency_;
      return 1;
    case 0x0B: {  // SIO_SET_BITMODE: mask in the low byte, mode in the high
      if (options_.notBitbang) return 0;
      const uint8_t mode = setup.value >> 8;
      if (mode == 0x00)
        mode_ = Mode::kReset;
      else if (mode == 0x01)
        mode_ = Mode::kAsync;
      else if (mode == 0x04)
        mode_ = Mode::kSync;
      else
        return 0;  // CBUS bit-bang and the modes of other chips leave the pins alone
      mask_ = uint8_t(setup.value);
      DriveCard();
      return 0;
    }
    case 0x0C:  // SIO_READ_PINS
      if (!in || setup.length < 1) return -1;
      data[0] = Pins();
      return 1;
    case 0x90:  // SIO_READ_EEPROM: one word; the emulation keeps an erased EEPROM
      if (!in || setup.length < 2) return -1;
      data[0] = data[1] = 0xFF;
      return 2;
    default:  // EEPROM writes and erases among them: the emulated chip's EEPROM stays as it is
      return -1;
  }
}

void Ft232r::Purge(bool fromHost, bool toHost) {
  if (fromHost) fromHostHead_ = fromHostCount_ = 0;
  if (toHost) toHostHead_ = toHostCount_ = 0;
}

uint8_t Ft232r::Pins() {
  bool miso = true;
  if (session_) miso = session_->port.ReadPort(kBase + 1) & sim::VirtualPort::kMisoBit;
  const uint8_t inputs = uint8_t((miso ? kMiso : 0) | kCardLines);
  if (mode_ == Mode::kReset) return inputs;
  return uint8_t((latch_ & mask_) | (inputs & ~mask_));
}

void Ft232r::DriveCard() {
  if (!session_) return;
  const uint8_t lines = mode_ == Mode::kReset ? 0 : uint8_t(latch_ & mask_ & kCardLines);
  session_->port.WritePort(kBase, lines);
}

void Ft232r::AdvanceCard(uint64_t micros) {
  if (session_) session_->clock.Advance(micros);
}

void Ft232r::Arrive(bool allRead) {
  if (!Idle()) return;
  const uint64_t now = realTime_.NowMicros();
  // The first bytes of a session wait for nothing: the time before them was the host's setting up.
  if (idleSince_) {
    const uint64_t gap = now > *idleSince_ ? now - *idleSince_ : 0;
    const uint64_t beyond = gap > kRoundTripMicros ? gap - kRoundTripMicros : 0;
    stats_.waitedMicros += beyond;
    AdvanceCard(beyond);
  }
  if (allRead && toHostCount_ == 0) {
    ++stats_.roundTrips;
    AdvanceCard(kRoundTripMicros);
  }
  idleSince_ = now;
}

size_t Ft232r::Take(const uint8_t* bytes, size_t count) {
  if (unplugged_) return 0;
  const size_t n = std::min(count, kFromHost - fromHostCount_);
  for (size_t i = 0; i < n; ++i) fromHost_[(fromHostHead_ + fromHostCount_ + i) % kFromHost] = bytes[i];
  fromHostCount_ += n;
  stats_.outBytes += n;
  return n;
}

bool Ft232r::Run() {
  bool ran = false;
  while (fromHostCount_ > 0 && !unplugged_) {
    if (options_.unplugAfter && pinBytes_ >= *options_.unplugAfter) {
      unplugged_ = true;
      break;
    }
    if (mode_ == Mode::kSync && toHostCount_ == kToHost) break;
    const uint8_t byte = fromHost_[fromHostHead_];
    fromHostHead_ = (fromHostHead_ + 1) % kFromHost;
    --fromHostCount_;
    ran = true;
    if (mode_ == Mode::kReset) continue;  // out on TXD as serial data
    if (mode_ == Mode::kSync) {
      toHost_[(toHostHead_ + toHostCount_) % kToHost] = Pins();
      ++toHostCount_;
    }
    latch_ = byte;
    DriveCard();
    ++stats_.clockedBytes;
    stats_.byteTime += period_;
    cardRemainder_ += period_;
    AdvanceCard(cardRemainder_ / 384);
    cardRemainder_ %= 384;
    if (options_.unplugAfter && ++pinBytes_ >= *options_.unplugAfter) unplugged_ = true;
  }
  if (ran && Idle()) idleSince_ = realTime_.NowMicros();
  return ran;
}

size_t Ft232r::Give(uint8_t* out, size_t count) {
  const size_t n = std::min(count, toHostCount_);
  for (size_t i = 0; i < n; ++i) out[i] = toHost_[(toHostHead_ + i) % kToHost];
  toHostHead_ = (toHostHead_ + n) % kToHost;
  toHostCount_ -= n;
  stats_.inBytes += n;
  return n;
}

void Ft232r::StartSession() {
  if (session_) return;
  SteadyClock steady;
  sim::CardFileLock lock = sim::LockCardFile(options_.cardFile, steady, 10'000'000,
                                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  auto session = std::make_unique<sim::CardSession>(std::move(lock), options_.newCardChip, kBase);
  // The chip's own time is the byte periods; an access of the wiring takes none.
  session->port.SetAccessMicros(0);
  session_ = std::move(session);
  idleSince_.reset();
  // The pins stand as the last client left them.
  DriveCard();
}

void Ft232r::EndSession() {
  if (!session_) return;
  try {
    session_->Save();
  } catch (const std::exception& e) {
    report_(e.what());
  }
  session_.reset();
}

}  // namespace emulated_ftdi
