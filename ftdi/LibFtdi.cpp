#include "LibFtdi.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FtdiWire.h"

namespace ftdi {
namespace {

using lines::PortError;

// The pins' rate. AN_232R-01 ("Baud Rate"): in bit-bang the pins are clocked at 16 times the baud
// rate the baud rate generator is set to (3 MHz / divisor, AN232B-05), and ftdi_set_baudrate
// multiplies the rate it is given by 4 once bit-bang is on: asked for B, the chip clocks 64 B pin
// bytes a second. 15625 gives 62500 baud (divisor 48, exact) and one byte per microsecond.
// TN_120 (FT232R errata) warns that below the fastest divisor the bit-bang pulses' widths vary; the
// card counts XTAL1 edges, not widths, and a longer pulse only slows its clock, so the steady
// 1 MHz byte clock the waits and the loaders' budgets assume is kept.
constexpr int kPinRate = int(1'000'000 * kBytesPerMicro / 64);
// The chip takes 128 bytes from the host and holds 256 sampled bytes for it (FT232R datasheet,
// "FIFO RX/TX buffers"); it clocks a byte only while its sample has room. libftdi's transfers are
// this long; the host's controller splits them into the 64-byte packets the chip takes.
constexpr int kPiece = 4096;
constexpr int kTimeoutMs = 2000;
// A whole run goes out as one write and one read in flight together, so the chip never waits for
// the host inside a run. On the emulated chip an identification took 12 round trips so, and 76 in
// 4096-byte pieces, each waited for before the next.
constexpr size_t kExchangePiece = 1 << 20;

struct Found {
  libusb_device* device;
  std::string serial;
  std::string refused;
};

std::string PermissionText(const std::string& name) {
  return "No permission to open the USB adapter " + name + ". Install the package's udev rule (" + kUdevRule +
         ", in the tamrick-cli package), then unplug the adapter and plug it in again.";
}

// The serial number as the kernel read it at enumeration, for a device this user may not open.
std::string SysfsSerial(libusb_device* device) {
  uint8_t ports[8];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  if (depth <= 0) return {};
  std::string path = "/sys/bus/usb/devices/" + std::to_string(libusb_get_bus_number(device)) + "-";
  for (int i = 0; i < depth; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  std::ifstream file(path + "/serial");
  std::string serial;
  std::getline(file, serial);
  return serial;
}

// Every FT232R attached, with its serial number; the list's devices live as long as `list`.
std::vector<Found> FindAll(ftdi_context* ctx, ftdi_device_list*& list) {
  std::vector<Found> found;
  if (ftdi_usb_find_all(ctx, &list, kVendor, kProduct) < 0) return found;
  for (ftdi_device_list* d = list; d; d = d->next) {
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(d->dev, &handle);
    Found f{d->dev, {}, {}};
    if (opened == 0) {
      libusb_device_descriptor descriptor{};
      unsigned char text[128] = {};
      if (libusb_get_device_descriptor(d->dev, &descriptor) == 0 && descriptor.iSerialNumber &&
          libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text) > 0)
        f.serial = reinterpret_cast<const char*>(text);
      libusb_close(handle);
    } else {
      f.serial = SysfsSerial(d->dev);
      if (opened == LIBUSB_ERROR_ACCESS)
        f.refused = PermissionText(kPrefix + f.serial);
      else
        f.refused = std::string("The USB adapter ") + kPrefix + f.serial +
                    " cannot be opened: " + libusb_strerror(libusb_error(opened)) + ".";
    }
    found.push_back(f);
  }
  return found;
}

struct Context {
  ftdi_context* ctx = ftdi_new();
  ftdi_device_list* list = nullptr;
  ~Context() {
    if (list) ftdi_list_free(&list);
    if (ctx) ftdi_free(ctx);
  }
};

class LibFtdiChip final : public Chip {
 public:
  explicit LibFtdiChip(std::string serial) : serial_(std::move(serial)) {}
  ~LibFtdiChip() override { Close(); }

  void Open() override {
    Close();
    gone_ = false;
    context_ = std::make_unique<Context>();
    ftdi_context* ctx = context_->ctx;
    if (!ctx) throw PortError("libftdi1 could not start: " + Name());
    const std::vector<Found> all = FindAll(ctx, context_->list);
    const Found* device = nullptr;
    std::string others;
    for (const Found& f : all) {
      if (f.serial == serial_) device = &f;
      others += (others.empty() ? "" : ", ") + std::string(kPrefix) + f.serial;
    }
    if (!device)
      Fail("There is no USB adapter " + Name() + " (found: " + (others.empty() ? "none" : others) +
           "); is it plugged in?");
    if (!device->refused.empty()) Fail(device->refused);

    // Whether the kernel's serial driver holds the interface before libftdi detaches it.
    bool kernelBound = false;
    if (libusb_device_handle* probe = nullptr; libusb_open(device->device, &probe) == 0) {
      kernelBound = libusb_kernel_driver_active(probe, 0) == 1;
      libusb_close(probe);
    }
    ctx->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    if (const int r = ftdi_usb_open_dev(ctx, device->device); r < 0) {
      // ftdi_usb_open_dev: -5 the claim failed, -8 no permission to detach or claim, -11 the
      // kernel's driver would not let go.
      const std::string why = ftdi_get_error_string(ctx);
      if (r == -8 || (r == -4 && errno == EACCES)) Fail(PermissionText(Name()));
      if (r == -11 || (r == -5 && kernelBound))
        Fail("The kernel's serial driver (ftdi_sio) holds the USB adapter " + Name() +
             " and libftdi could not detach it (" + why +
             "). As root: rmmod ftdi_sio (or unbind it from this adapter), then try again.");
      if (r == -5) {
        Close();
        throw lines::PortBusy();
      }
      Fail("The USB adapter " + Name() + " could not be opened: " + why + ".");
    }
    opened_ = true;
    if (ctx->type != TYPE_R)
      Fail("The USB adapter " + Name() + " is not an FT232R, so it has no synchronous bit-bang mode.");
    // Set-up as FTDI's AN_232R-01 describes synchronous bit-bang: a clean chip, no stale bytes,
    // samples back as soon as a short packet is due (1 ms latency timer), D0..D6 out, D7 in.
    Check(ftdi_usb_reset(ctx), "reset");
    Check(ftdi_tcioflush(ctx), "purge");
    Check(ftdi_set_latency_timer(ctx, 1), "latency timer");
    Check(ftdi_read_data_set_chunksize(ctx, kPiece), "read size");
    Check(ftdi_write_data_set_chunksize(ctx, kPiece), "write size");
    if (ftdi_set_bitmode(ctx, kOutputs, BITMODE_SYNCBB) < 0) NotBitbang(ftdi_get_error_string(ctx));
    Check(ftdi_set_baudrate(ctx, kPinRate), "bit-bang rate");
    ctx->usb_read_timeout = kTimeoutMs;
    ctx->usb_write_timeout = kTimeoutMs;
    // The first byte: every line at 0. Its sample must come back, or the chip is not in
    // synchronous bit-bang mode.
    uint8_t idle = 0, sample = 0;
    if (ftdi_write_data(ctx, &idle, 1) != 1) Unplugged();
    int got = 0;
    for (int tries = 0; got == 0 && tries < 20; ++tries) {
      got = ftdi_read_data(ctx, &sample, 1);
      if (got < 0) Unplugged();
    }
    if (got != 1) NotBitbang("the chip sent back no sample of its pins");
  }

  void Close() override {
    if (!context_) return;
    if (opened_) {
      // The card's lines at 0, whatever the command left them at. The chip stays in bit-bang, as a
      // parallel port's register keeps its 0: its serial mode would drive TXD and RTS# high, two
      // of the supply pins.
      uint8_t idle = 0;
      ftdi_tcioflush(context_->ctx);
      ftdi_write_data(context_->ctx, &idle, 1);
      ftdi_usb_close(context_->ctx);
      opened_ = false;
    }
    context_.reset();
  }

  void Exchange(const uint8_t* out, uint8_t* in, size_t count) override {
    if (gone_) Unplugged();
    ftdi_context* ctx = context_ ? context_->ctx : nullptr;
    if (!ctx || !opened_) lines::PortNotOpen();
    for (size_t done = 0; done < count;) {
      const int n = int(std::min<size_t>(count - done, kExchangePiece));
      ftdi_transfer_control* read = ftdi_read_data_submit(ctx, in + done, n);
      ftdi_transfer_control* write = read ? ftdi_write_data_submit(ctx, const_cast<uint8_t*>(out + done), n) : nullptr;
      const int written = write ? ftdi_transfer_data_done(write) : -1;
      const int got = read ? ftdi_transfer_data_done(read) : -1;
      if (written != n || got != n) Unplugged();
      done += size_t(n);
    }
  }

 private:
  std::string Name() const { return kPrefix + serial_; }
  [[noreturn]] void Fail(const std::string& text) {
    Close();
    throw PortError(text);
  }
  void Check(int result, const char* step) {
    if (result < 0)
      Fail("The USB adapter " + Name() + " refused its set-up (" + step + "): " + ftdi_get_error_string(context_->ctx) +
           ".");
  }
  [[noreturn]] void NotBitbang(const std::string& why) {
    Fail("The USB adapter " + Name() + " did not enter synchronous bit-bang mode (" + why +
         "): unplug it and plug it in again; if it still fails, it is not an FT232R.");
  }
  // Every later exchange fails the same way, the card's power-off included, until the next Open.
  [[noreturn]] void Unplugged() {
    // Nothing more reaches the chip: closing it would only wait.
    gone_ = true;
    opened_ = false;
    context_.reset();
    // PortFailureText puts the adapter's name before it.
    throw PortError("it stopped answering: it was unplugged, or its cable is loose");
  }

  std::string serial_;
  std::unique_ptr<Context> context_;
  bool opened_ = false;
  bool gone_ = false;
};

class HostSource final : public UsbAdapterSource {
 public:
  std::vector<UsbAdapter> Find() override {
    Context context;
    if (!context.ctx) return {};
    std::vector<UsbAdapter> adapters;
    for (const Found& f : FindAll(context.ctx, context.list))
      if (!f.serial.empty()) adapters.push_back({kPrefix + f.serial, f.refused});
    return adapters;
  }
  std::unique_ptr<Wire> Open(const std::string& name) override {
    return std::make_unique<FtdiWire>(std::make_unique<LibFtdiChip>(name.substr(std::string(kPrefix).size())));
  }
};

}  // namespace

std::unique_ptr<UsbAdapterSource> HostAdapters() { return std::make_unique<HostSource>(); }

}  // namespace ftdi
