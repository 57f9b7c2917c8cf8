#include "D2xx.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FtdiWire.h"

namespace ftdi {
namespace {

using lines::PortError;

// The driver's entries and values as FTDI's D2XX Programmer's Guide gives them.
using FtHandle = void*;
using FtStatus = ULONG;
constexpr FtStatus kFtOk = 0;
constexpr FtStatus kFtDeviceNotFound = 2;
constexpr FtStatus kFtDeviceNotOpened = 3;
constexpr FtStatus kFtIoError = 4;
constexpr ULONG kFlagOpened = 1;          // FT_FLAGS_OPENED: another program holds it
constexpr ULONG kDevice232R = 5;          // FT_DEVICE_232R
constexpr DWORD kOpenBySerialNumber = 1;  // FT_OPEN_BY_SERIAL_NUMBER
constexpr ULONG kPurgeRx = 1, kPurgeTx = 2;
constexpr UCHAR kSynchronousBitBang = 0x04;

struct DeviceInfo {  // FT_DEVICE_LIST_INFO_NODE
  ULONG flags;
  ULONG type;
  ULONG id;
  DWORD locId;
  char serialNumber[16];
  char description[64];
  FtHandle handle;
};

const char* const kStatusNames[] = {"FT_OK",
                                    "FT_INVALID_HANDLE",
                                    "FT_DEVICE_NOT_FOUND",
                                    "FT_DEVICE_NOT_OPENED",
                                    "FT_IO_ERROR",
                                    "FT_INSUFFICIENT_RESOURCES",
                                    "FT_INVALID_PARAMETER",
                                    "FT_INVALID_BAUD_RATE",
                                    "FT_DEVICE_NOT_OPENED_FOR_ERASE",
                                    "FT_DEVICE_NOT_OPENED_FOR_WRITE",
                                    "FT_FAILED_TO_WRITE_DEVICE",
                                    "FT_EEPROM_READ_FAILED",
                                    "FT_EEPROM_WRITE_FAILED",
                                    "FT_EEPROM_ERASE_FAILED",
                                    "FT_EEPROM_NOT_PRESENT",
                                    "FT_EEPROM_NOT_PROGRAMMED",
                                    "FT_INVALID_ARGS",
                                    "FT_NOT_SUPPORTED",
                                    "FT_OTHER_ERROR"};

std::string StatusText(FtStatus status) {
  if (status < std::size(kStatusNames)) return kStatusNames[status];
  return "status " + std::to_string(status);
}

struct Api {
  FtStatus(WINAPI* createDeviceInfoList)(DWORD* count);
  FtStatus(WINAPI* getDeviceInfoList)(DeviceInfo* list, DWORD* count);
  FtStatus(WINAPI* openEx)(void* what, DWORD how, FtHandle* handle);
  FtStatus(WINAPI* close)(FtHandle handle);
  FtStatus(WINAPI* resetDevice)(FtHandle handle);
  FtStatus(WINAPI* purge)(FtHandle handle, ULONG mask);
  FtStatus(WINAPI* setLatencyTimer)(FtHandle handle, UCHAR milliseconds);
  FtStatus(WINAPI* setTimeouts)(FtHandle handle, ULONG readMs, ULONG writeMs);
  FtStatus(WINAPI* setBitMode)(FtHandle handle, UCHAR mask, UCHAR mode);
  FtStatus(WINAPI* setBaudRate)(FtHandle handle, ULONG baud);
  FtStatus(WINAPI* write)(FtHandle handle, void* bytes, DWORD count, DWORD* written);
  FtStatus(WINAPI* read)(FtHandle handle, void* bytes, DWORD count, DWORD* got);
};

struct Loaded {
  Api api{};
  std::string problem;  // empty: every entry is there
};

template <typename F>
bool Entry(HMODULE library, const char* name, F& to, std::string& problem) {
  const FARPROC found = GetProcAddress(library, name);
  if (!found) {
    if (problem.empty())
      problem = std::string("FTDI's D2XX driver (ftd2xx.dll) has no entry ") + name +
                ": it is too old. Install FTDI's current driver for the FT232R, then try again.";
    return false;
  }
  to = reinterpret_cast<F>(reinterpret_cast<void*>(found));
  return true;
}

// Once per process: the library stays loaded, its handles are the driver's.
const Loaded& Library() {
  static const Loaded loaded = [] {
    Loaded l;
    const HMODULE library = LoadLibraryW(L"ftd2xx.dll");
    if (!library) {
      l.problem =
          "FTDI's D2XX driver is not installed (ftd2xx.dll was not found), so no USB adapter can be used. "
          "Plug the FT232R in and let Windows install its driver, or install FTDI's driver for it (CDM), "
          "then try again.";
      return l;
    }
    Api& a = l.api;
    std::string& p = l.problem;
    Entry(library, "FT_CreateDeviceInfoList", a.createDeviceInfoList, p);
    Entry(library, "FT_GetDeviceInfoList", a.getDeviceInfoList, p);
    Entry(library, "FT_OpenEx", a.openEx, p);
    Entry(library, "FT_Close", a.close, p);
    Entry(library, "FT_ResetDevice", a.resetDevice, p);
    Entry(library, "FT_Purge", a.purge, p);
    Entry(library, "FT_SetLatencyTimer", a.setLatencyTimer, p);
    Entry(library, "FT_SetTimeouts", a.setTimeouts, p);
    Entry(library, "FT_SetBitMode", a.setBitMode, p);
    Entry(library, "FT_SetBaudRate", a.setBaudRate, p);
    Entry(library, "FT_Write", a.write, p);
    Entry(library, "FT_Read", a.read, p);
    return l;
  }();
  return loaded;
}

// The pins' rate. AN_232R-01 ("Baud Rate"): in bit-bang the pins are clocked at 16 times the baud
// rate set. The D2XX driver passes the rate as it is given (the Programmer's Guide's
// FT_SetBaudRate takes the baud rate, nothing for bit-bang), unlike libftdi1, which multiplies it
// by 4 in bit-bang: so 62500 here (divisor 48, exact) for one byte per microsecond, where Linux
// asks for 15625.
constexpr ULONG kPinRate = ULONG(1'000'000 * kBytesPerMicro / 16);
// A run goes out in pieces whose samples the driver holds all at once: its USB IN transfers are
// 4096 bytes unless FT_SetUSBParameters says otherwise (Programmer's Guide), and the chip clocks a
// byte only while its sample has room (DS_FT232R). FT_Read then waits for the piece's samples.
constexpr DWORD kPiece = 4096;
constexpr ULONG kTimeoutMs = 2000;

struct Listed {
  std::string serial;
  bool opened;
};

// Every FT232R the driver lists, by serial number, in order; `held` counts the devices another
// program holds, which the driver lists with their flags alone (Programmer's Guide,
// FT_GetDeviceInfoDetail): no type, no serial number.
std::vector<Listed> ListAll(const Api& api, int* held = nullptr) {
  if (held) *held = 0;
  DWORD count = 0;
  if (api.createDeviceInfoList(&count) != kFtOk || count == 0) return {};
  std::vector<DeviceInfo> nodes(count);
  if (api.getDeviceInfoList(nodes.data(), &count) != kFtOk) return {};
  nodes.resize(std::min<size_t>(count, nodes.size()));
  std::vector<Listed> found;
  for (const DeviceInfo& node : nodes) {
    const std::string serial(node.serialNumber, strnlen(node.serialNumber, sizeof node.serialNumber));
    if ((node.flags & kFlagOpened) && serial.empty()) {
      if (held) ++*held;
      continue;
    }
    if (node.type == kDevice232R && !serial.empty()) found.push_back({serial, (node.flags & kFlagOpened) != 0});
  }
  std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) { return a.serial < b.serial; });
  return found;
}

class D2xxChip final : public Chip {
 public:
  explicit D2xxChip(std::string serial) : serial_(std::move(serial)) {}
  ~D2xxChip() override { Close(); }

  void Open() override {
    Close();
    gone_ = false;
    const Loaded& library = Library();
    if (!library.problem.empty()) throw PortError(library.problem);
    const Api& api = library.api;
    std::string serial = serial_;
    const FtStatus opened = api.openEx(serial.data(), kOpenBySerialNumber, &handle_);
    if (opened != kFtOk) {
      handle_ = nullptr;
      bool listed = false, opener = false;
      int held = 0;
      std::string others;
      for (const Listed& l : ListAll(api, &held)) {
        if (l.serial == serial_) listed = true, opener = l.opened;
        others += (others.empty() ? "" : ", ") + std::string(kPrefix) + l.serial;
      }
      // The driver opens a device for one program at a time; taken since it was listed, it has
      // lost its serial number.
      if (opener || (opened == kFtDeviceNotOpened && (listed || held > 0))) throw lines::PortBusy();
      if (!listed || opened == kFtDeviceNotFound)
        throw PortError("There is no USB adapter " + Name() + " (found: " + (others.empty() ? "none" : others) +
                        "); is it plugged in?");
      throw PortError("The USB adapter " + Name() + " could not be opened: " + StatusText(opened) +
                      ". Unplug it and plug it in again.");
    }
    // Set-up as FTDI's AN_232R-01 describes synchronous bit-bang: a clean chip, no stale bytes,
    // samples back as soon as a short packet is due (1 ms latency timer), D0..D6 out, D7 in.
    Check(api.resetDevice(handle_), "reset");
    Check(api.purge(handle_, kPurgeRx | kPurgeTx), "purge");
    Check(api.setLatencyTimer(handle_, 1), "latency timer");
    Check(api.setTimeouts(handle_, kTimeoutMs, kTimeoutMs), "timeouts");
    if (const FtStatus s = api.setBitMode(handle_, kOutputs, kSynchronousBitBang); s != kFtOk)
      NotBitbang(StatusText(s));
    Check(api.setBaudRate(handle_, kPinRate), "bit-bang rate");
    // The first byte: every line at 0. Its sample must come back, or the chip is not in
    // synchronous bit-bang mode.
    uint8_t idle = 0, sample = 0;
    DWORD written = 0, got = 0;
    if (api.write(handle_, &idle, 1, &written) != kFtOk || written != 1) Unplugged();
    if (api.read(handle_, &sample, 1, &got) != kFtOk) Unplugged();
    if (got != 1) NotBitbang("the chip sent back no sample of its pins");
  }

  void Close() override {
    if (!handle_) return;
    const Api& api = Library().api;
    // The card's lines at 0, whatever the command left them at. The chip stays in bit-bang, as a
    // parallel port's register keeps its 0: its serial mode would drive TXD and RTS# high, two
    // of the supply pins.
    uint8_t idle = 0;
    DWORD written = 0;
    api.purge(handle_, kPurgeRx | kPurgeTx);
    api.write(handle_, &idle, 1, &written);
    api.close(handle_);
    handle_ = nullptr;
  }

  void Exchange(const uint8_t* out, uint8_t* in, size_t count) override {
    if (gone_) Unplugged();
    if (!handle_) lines::PortNotOpen();
    const Api& api = Library().api;
    for (size_t done = 0; done < count;) {
      const DWORD n = DWORD(std::min<size_t>(count - done, kPiece));
      DWORD written = 0, got = 0;
      // FT_Write and FT_Read come back short only at their timeouts: the chip is gone.
      if (api.write(handle_, const_cast<uint8_t*>(out + done), n, &written) != kFtOk || written != n) Unplugged();
      if (api.read(handle_, in + done, n, &got) != kFtOk || got != n) Unplugged();
      done += n;
    }
  }

 private:
  std::string Name() const { return kPrefix + serial_; }
  [[noreturn]] void Fail(const std::string& text) {
    Close();
    throw PortError(text);
  }
  void Check(FtStatus status, const char* step) {
    if (status == kFtOk) return;
    if (status == kFtDeviceNotFound || status == kFtIoError) Unplugged();
    Fail("The USB adapter " + Name() + " refused its set-up (" + step + "): " + StatusText(status) + ".");
  }
  [[noreturn]] void NotBitbang(const std::string& why) {
    Fail("The USB adapter " + Name() + " did not enter synchronous bit-bang mode (" + why +
         "): unplug it and plug it in again; if it still fails, it is not an FT232R.");
  }
  // Every later exchange fails the same way, the card's power-off included, until the next Open.
  [[noreturn]] void Unplugged() {
    // The handle is let go without a last byte: nothing more reaches the chip.
    if (handle_) Library().api.close(handle_);
    handle_ = nullptr;
    gone_ = true;
    // PortFailureText puts the adapter's name before it.
    throw PortError("it stopped answering: it was unplugged, or its cable is loose");
  }

  std::string serial_;
  FtHandle handle_ = nullptr;
  bool gone_ = false;
};

class HostSource final : public UsbAdapterSource {
 public:
  std::vector<UsbAdapter> Find() override {
    const Loaded& library = Library();
    if (!library.problem.empty()) return {};
    std::vector<UsbAdapter> adapters;
    for (const Listed& l : ListAll(library.api)) adapters.push_back({kPrefix + l.serial, {}});
    return adapters;
  }
  std::unique_ptr<Wire> Open(const std::string& name) override {
    return std::make_unique<FtdiWire>(std::make_unique<D2xxChip>(name.substr(std::string(kPrefix).size())));
  }
};

}  // namespace

std::unique_ptr<UsbAdapterSource> HostAdapters() { return std::make_unique<HostSource>(); }

std::string DriverProblem() { return Library().problem; }

std::string HeldElsewhere() {
  const Loaded& library = Library();
  if (!library.problem.empty()) return {};
  int held = 0;
  ListAll(library.api, &held);
  if (held == 0) return {};
  return "An FTDI USB device is in use by another program, which hides its serial number: if it is the "
         "adapter, close that program, then try again.";
}

}  // namespace ftdi
