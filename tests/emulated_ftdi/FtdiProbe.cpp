// Drives whatever FT232R libftdi1 finds, as a program under scripts/with-emulated-ftdi would, and
// prints what it saw: `ftdi-probe STEP [SERIAL]`, one line per finding.
//
//   open       open by serial and claim: the chip type and strings libftdi1 sees
//   an232r     AN_232R-01's example: all pins outputs at 0xFF, send 0x55 0xAA, read two samples
//   packets    100 pin bytes, then raw bulk reads of the IN endpoint: packet lengths and status
//   buffering  500 bytes in one transfer, nothing read: does the transfer finish before a read
//   signature  power the card, Programming Enable, Read Signature Bytes, on raw pin bytes
//   pipelined  512 bytes in four OUT transfers with four IN transfers in flight
//   die        open, claim and leave without closing
//   control    the latency timer through the USBDEVFS_CONTROL ioctl, without libftdi1
//   pins       read the pins in reset mode, then in bit-bang with two masks
//   stream     64 KB of pin bytes in 256-byte exchanges (for a look at the stats)
// Failures print `error CODE: libftdi's text` and exit 1.
#include <fcntl.h>
#include <libftdi1/ftdi.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kVcc = 0x07, kXtal1 = 0x08, kReset = 0x10, kMosi = 0x20, kSck = 0x40, kMiso = 0x80;

ftdi_context* ftdi = nullptr;

[[noreturn]] void Fail(int code) {
  std::printf("error %d: %s\n", code, ftdi_get_error_string(ftdi));
  std::exit(1);
}

void Check(int code) {
  if (code < 0) Fail(code);
}

void Open(const char* serial) {
  ftdi = ftdi_new();
  Check(ftdi_usb_open_desc(ftdi, 0x0403, 0x6001, nullptr, serial));
}

void SyncBitbang(uint8_t mask) {
  Check(ftdi_set_latency_timer(ftdi, 1));
  Check(ftdi_set_bitmode(ftdi, mask, BITMODE_SYNCBB));
  Check(ftdi_set_baudrate(ftdi, 62500));
  Check(ftdi_tcioflush(ftdi));
}

// Writes the bytes and reads their samples, at most `chunk` in flight.
std::vector<uint8_t> Exchange(const std::vector<uint8_t>& bytes, size_t chunk = 128) {
  std::vector<uint8_t> samples(bytes.size());
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    Check(ftdi_write_data(ftdi, bytes.data() + at, int(n)));
    size_t got = 0;
    for (int empty = 0; got < n;) {
      const int r = ftdi_read_data(ftdi, samples.data() + at + got, int(n - got));
      Check(r);
      got += size_t(r);
      // A chip that returns no samples: not in synchronous bit-bang.
      if (r == 0 && ++empty == 100) {
        std::printf("no samples\n");
        std::exit(1);
      }
    }
  }
  return samples;
}

struct PinBytes {
  std::vector<uint8_t> bytes;
  std::vector<size_t> marks;
  uint8_t latch = 0;
  void Emit(uint8_t value) { bytes.push_back(latch = value); }
  void Pulses(int n) {
    const uint8_t at = latch;
    for (int i = 0; i < n; ++i) {
      Emit(at | kXtal1);
      Emit(at);
    }
  }
  // One byte of the serial protocol, MSB first; MISO is read with SCK high.
  void Byte(uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) {
      Emit(uint8_t((latch & ~(kMosi | kSck)) | ((value >> bit) & 1 ? kMosi : 0)));
      Pulses(2);
      Emit(latch | kSck);
      Pulses(2);
      marks.push_back(bytes.size());  // the next byte's sample is the pins as they stand now
      Emit(uint8_t(latch & ~kSck));
      Pulses(2);
    }
  }
};

int Signature() {
  SyncBitbang(0x7F);
  PinBytes p;
  p.Emit(0);
  p.Emit(kVcc);
  p.Pulses(16);
  p.Emit(kVcc | kReset);
  p.Pulses(4);
  p.Emit(kVcc);
  p.Pulses(64);
  const uint8_t enable[] = {0xAC, 0x53, 0x00, 0x00};
  for (uint8_t b : enable) p.Byte(b);
  std::vector<size_t> reads;
  for (uint8_t address = 0; address < 3; ++address) {
    const uint8_t read[] = {0x30, 0x00, address, 0x00};
    for (uint8_t b : read) p.Byte(b);
    reads.push_back(p.marks.size() - 8);
  }
  p.Emit(0);
  const std::vector<uint8_t> samples = Exchange(p.bytes);
  std::printf("enable echo");
  for (int byte = 1; byte < 4; ++byte) {
    uint8_t v = 0;
    for (int bit = 0; bit < 8; ++bit)
      v = uint8_t(v << 1 | ((samples[p.marks[size_t(byte * 8 + bit)]] & kMiso) ? 1 : 0));
    std::printf(" %02X", v);
  }
  std::printf("\nsignature");
  for (size_t first : reads) {
    uint8_t v = 0;
    for (size_t bit = 0; bit < 8; ++bit) v = uint8_t(v << 1 | ((samples[p.marks[first + bit]] & kMiso) ? 1 : 0));
    std::printf(" %02X", v);
  }
  std::printf("\n");
  return 0;
}

int Packets() {
  SyncBitbang(0x7F);
  std::vector<uint8_t> bytes(100, 0x00);
  Check(ftdi_write_data(ftdi, bytes.data(), int(bytes.size())));
  for (int i = 0; i < 2; ++i) {
    unsigned char buffer[4096];
    int length = 0;
    const int r = libusb_bulk_transfer(ftdi->usb_dev, 0x81, buffer, sizeof buffer, &length, 1000);
    if (r != 0) return std::printf("bulk %d\n", r), 1;
    std::printf("read %d:", length);
    for (int at = 0; at < length; at += 64) std::printf(" [%02X %02X]", buffer[at], buffer[at + 1]);
    std::printf("\n");
  }
  return 0;
}

void Callback(libusb_transfer* transfer) { *static_cast<int*>(transfer->user_data) = 1; }

int Buffering() {
  SyncBitbang(0x7F);
  std::vector<uint8_t> bytes(500, 0x00);
  int done = 0;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  libusb_fill_bulk_transfer(transfer, ftdi->usb_dev, 0x02, bytes.data(), int(bytes.size()), Callback, &done, 0);
  if (libusb_submit_transfer(transfer) != 0) return std::printf("submit failed\n"), 1;
  timeval zero{0, 0};
  for (int i = 0; i < 20; ++i) libusb_handle_events_timeout_completed(ftdi->usb_ctx, &zero, &done);
  std::printf("done before reading %d\n", done);
  std::vector<uint8_t> samples(500);
  size_t got = 0;
  while (got < samples.size()) {
    const int r = ftdi_read_data(ftdi, samples.data() + got, int(samples.size() - got));
    Check(r);
    got += size_t(r);
    if (r == 0) libusb_handle_events_timeout_completed(ftdi->usb_ctx, &zero, &done);
  }
  while (!done) libusb_handle_events_completed(ftdi->usb_ctx, &done);
  std::printf("done after reading %d, status %d, sent %d, samples %zu\n", done, transfer->status,
              transfer->actual_length, got);
  libusb_free_transfer(transfer);
  return 0;
}

// Four OUT and four IN transfers in flight at once, as a batching wire sends them: every sample
// comes back, in order, one byte behind.
int Pipelined() {
  SyncBitbang(0x7F);
  std::vector<uint8_t> bytes(512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  constexpr int kCount = 4;
  int done[2 * kCount] = {};
  std::vector<std::vector<uint8_t>> in(kCount, std::vector<uint8_t>(4096));
  libusb_transfer* transfers[2 * kCount];
  for (int i = 0; i < kCount; ++i) {
    transfers[i] = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfers[i], ftdi->usb_dev, 0x02, bytes.data() + 128 * i, 128, Callback, &done[i], 0);
    transfers[kCount + i] = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfers[kCount + i], ftdi->usb_dev, 0x81, in[size_t(i)].data(), 4096, Callback,
                              &done[kCount + i], 0);
  }
  for (int i = 0; i < 2 * kCount; ++i)
    if (libusb_submit_transfer(transfers[i]) != 0) return std::printf("submit failed\n"), 1;
  for (int i = 0; i < 2 * kCount; ++i)
    while (!done[i]) libusb_handle_events_completed(ftdi->usb_ctx, &done[i]);
  std::vector<uint8_t> samples;
  for (int i = 0; i < kCount; ++i) {
    const auto* t = transfers[kCount + i];
    for (int at = 0; at < t->actual_length; at += 64)
      for (int k = at + 2; k < std::min(at + 64, t->actual_length); ++k) samples.push_back(t->buffer[k]);
  }
  size_t behind = 0;
  for (size_t k = 1; k < samples.size() && k < bytes.size(); ++k)
    behind += (samples[k] & 0x7F) == (bytes[k - 1] & 0x7F) ? 1 : 0;
  std::printf("samples %zu, one byte behind %zu\n", samples.size(), behind);
  for (auto* t : transfers) libusb_free_transfer(t);
  return 0;
}

// The synchronous control ioctl on the node itself, as a program without libusb would send it.
int RawControl() {
  const int fd = ::open("/dev/bus/usb/001/002", O_RDWR);
  if (fd < 0) return std::printf("open failed\n"), 1;
  unsigned char latency = 0;
  usbdevfs_ctrltransfer get{0xC0, 0x0A, 0, 0, 1, 1000, &latency};
  const int n = ::ioctl(fd, USBDEVFS_CONTROL, &get);
  std::printf("latency %d (%d byte)\n", latency, n);
  ::close(fd);
  return 0;
}

int Pins() {
  unsigned char pins = 0;
  Check(ftdi_read_pins(ftdi, &pins));
  std::printf("reset mode pins %02X\n", pins);
  const uint8_t byte = 0x55;
  Check(ftdi_write_data(ftdi, &byte, 1));
  unsigned char back[4];
  const int r = ftdi_read_data(ftdi, back, sizeof back);
  Check(r);
  std::printf("reset mode echo %d\n", r);
  SyncBitbang(0x7F);
  const std::vector<uint8_t> samples = Exchange({0x00, 0x00});
  std::printf("bitbang samples %02X %02X\n", samples[0], samples[1]);
  // Pins outside the mask read their input: D7 the card's MISO, D4-D6 the pull-ups.
  Check(ftdi_set_bitmode(ftdi, 0x0F, BITMODE_SYNCBB));
  const std::vector<uint8_t> masked = Exchange({0x0A, 0x00});
  std::printf("masked samples %02X %02X\n", masked[0], masked[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string step = argv[1];
  const char* serial = argc > 2 ? argv[2] : "TAMSIM01";
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (step == "control") return RawControl();
  Open(serial);
  int result = 0;
  if (step == "open") {
    char manufacturer[64], product[64], number[64];
    Check(ftdi_usb_get_strings2(ftdi, libusb_get_device(ftdi->usb_dev), manufacturer, sizeof manufacturer, product,
                                sizeof product, number, sizeof number));
    std::printf("opened %s, %s, %s, %s\n", ftdi->type == TYPE_R ? "FT232R" : "another chip", manufacturer, product,
                number);
  } else if (step == "an232r") {
    Check(ftdi_set_bitmode(ftdi, 0xFF, BITMODE_SYNCBB));
    const std::vector<uint8_t> samples = Exchange({0x55, 0xAA});
    std::printf("samples %02X %02X\n", samples[0], samples[1]);
  } else if (step == "packets") {
    result = Packets();
  } else if (step == "buffering") {
    result = Buffering();
  } else if (step == "signature") {
    result = Signature();
  } else if (step == "pipelined") {
    result = Pipelined();
  } else if (step == "stream") {
    SyncBitbang(0x7F);
    std::vector<uint8_t> bytes(65536, 0);
    Exchange(bytes, 256);
  } else if (step == "pins") {
    result = Pins();
  } else if (step == "die") {
    std::printf("leaving\n");
    _exit(0);
  } else {
    return 2;
  }
  Check(ftdi_usb_close(ftdi));
  ftdi_free(ftdi);
  return result;
}
