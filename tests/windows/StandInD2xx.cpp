// A stand-in for FTDI's ftd2xx.dll: one FT232R, serial number TAMSIM01, whose eight pins drive the
// simulated card of the card file named by TAMRICK_STAND_IN_CARD (none listed without it), wired
// as the programmer wires a real one: D0-D6 the card's data-register lines, D7 (RI#) its MISO.
// The card comes from its file (locked) at FT_OpenEx and goes back into it at FT_Close.
//
// The entries behave as FTDI's D2XX Programmer's Guide describes them, the pins as the chip does
// (FT232R datasheet, AN_232R-01):
//   Synchronous bit-bang (FT_SetBitMode mode 4): for each byte written the pins are sampled, then
//     driven, so FT_Read gives the samples one byte behind. A pin outside the mask drives nothing
//     and reads its input (the pull-ups: high; D7 the card's MISO). The chip clocks a byte only
//     while its sample has room: here while the driver holds fewer than kHeld unread samples;
//     beyond that FT_Write comes back short, as at its timeout.
//   Other modes: bytes written leave as serial data; the card sees its lines at 0.
//   Byte period: 16 bytes per baud (AN_232R-01); the card's clock runs on by the bytes' periods.
//   FT_Read gives what it holds up to the count asked: short, as at its timeout.
// TAMRICK_STAND_IN_FTDI arms a fault: "in-use" (another program holds the device),
// "taken-at-open" (another program opens it between the listing and FT_OpenEx), "unplug-after=N"
// (gone after N pin bytes), "not-bitbang" (FT_SetBitMode taken and ignored).
// TAMRICK_STAND_IN_FTDI_LOG names a file that gets a line for each call that sets the device up
// (not the reads and writes), e.g. "FT_SetBaudRate 62500".
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "CardFileLock.h"
#include "CardSession.h"
#include "Clock.h"

namespace {

using Status = ULONG;
constexpr Status kOk = 0, kInvalidHandle = 1, kDeviceNotFound = 2, kDeviceNotOpened = 3, kIoError = 4,
                 kInvalidParameter = 6, kInvalidBaudRate = 7;
constexpr char kSerial[] = "TAMSIM01";
constexpr uint32_t kBase = 0x378;
constexpr uint8_t kMiso = 0x80, kCardLines = 0x7F;
// The driver's 4096-byte IN transfer and the chip's 256-byte buffer to the host.
constexpr size_t kHeld = 4096 + 256;

struct Node {  // FT_DEVICE_LIST_INFO_NODE
  ULONG flags;
  ULONG type;
  ULONG id;
  DWORD locId;
  char serialNumber[16];
  char description[64];
  void* handle;
};

std::string Environment(const char* name) {
  char text[32768];
  const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
  return length > 0 && length < sizeof text ? std::string(text, length) : std::string();
}

class Device {
 public:
  Device(std::string cardFile, const std::string& fault) : cardFile_(std::move(cardFile)) {
    inUse_ = fault == "in-use";
    notBitbang_ = fault == "not-bitbang";
    takenAtOpen_ = fault == "taken-at-open";
    if (fault.rfind("unplug-after=", 0) == 0) unplugAfter_ = std::stoull(fault.substr(13));
  }

  bool HeldElsewhere() const { return inUse_; }
  bool Open() const { return session_ != nullptr; }

  Status OpenSession() {
    inUse_ = inUse_ || takenAtOpen_;
    if (session_ || inUse_) return kDeviceNotOpened;
    if (unplugged_) return kDeviceNotFound;
    try {
      SteadyClock steady;
      sim::CardFileLock lock = sim::LockCardFile(cardFile_, steady, 10'000'000, [] { Sleep(10); });
      session_ = std::make_unique<sim::CardSession>(std::move(lock), sim::Chip::kAt90s8515, kBase);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ftd2xx stand-in: %s\n", e.what());
      return kDeviceNotOpened;
    }
    // The chip's own time is the byte periods; an access of the wiring takes none.
    session_->port.SetAccessMicros(0);
    mode_ = 0;
    mask_ = 0;
    held_.clear();
    DriveCard();
    return kOk;
  }

  void CloseSession() {
    if (!session_) return;
    try {
      session_->Save();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ftd2xx stand-in: %s\n", e.what());
    }
    session_.reset();
  }

  Status SetBitMode(UCHAR mask, UCHAR mode) {
    if (unplugged_) return kIoError;
    if (notBitbang_) return kOk;
    if (mode != 0 && mode != 1 && mode != 4) return kOk;  // modes of other chips leave the pins alone
    mode_ = mode;
    mask_ = mask;
    DriveCard();
    return kOk;
  }

  Status SetBaudRate(ULONG baud) {
    if (unplugged_) return kIoError;
    if (baud < 183 || baud > 3'000'000) return kInvalidBaudRate;
    periodNanos_ = 1'000'000'000ull / (16ull * baud);
    return kOk;
  }

  Status Purge(ULONG mask) {
    if (unplugged_) return kIoError;
    if (mask & 1) held_.clear();  // FT_PURGE_RX
    return kOk;
  }

  Status Write(const uint8_t* bytes, DWORD count, DWORD* written) {
    *written = 0;
    if (unplugged_) return kIoError;
    for (DWORD i = 0; i < count; ++i) {
      if (unplugAfter_ && pinBytes_ >= *unplugAfter_) {
        unplugged_ = true;
        return kIoError;
      }
      if (mode_ == 4) {
        if (held_.size() >= kHeld) break;
        held_.push_back(Pins());
      }
      latch_ = bytes[i];
      DriveCard();
      remainderNanos_ += periodNanos_;
      session_->clock.Advance(remainderNanos_ / 1000);
      remainderNanos_ %= 1000;
      ++pinBytes_;
      ++*written;
    }
    return kOk;
  }

  Status Read(uint8_t* bytes, DWORD count, DWORD* got) {
    *got = 0;
    if (unplugged_) return kIoError;
    while (*got < count && !held_.empty()) {
      bytes[(*got)++] = held_.front();
      held_.pop_front();
    }
    return kOk;
  }

  bool Unplugged() const { return unplugged_; }

 private:
  uint8_t Pins() {
    const bool miso = session_->port.ReadPort(kBase + 1) & sim::VirtualPort::kMisoBit;
    const uint8_t inputs = uint8_t((miso ? kMiso : 0) | kCardLines);
    return uint8_t((latch_ & mask_) | (inputs & ~mask_));
  }
  void DriveCard() {
    if (!session_) return;
    const bool bitbang = mode_ == 1 || mode_ == 4;
    session_->port.WritePort(kBase, bitbang ? uint8_t(latch_ & mask_ & kCardLines) : 0);
  }

  std::string cardFile_;
  bool inUse_ = false, takenAtOpen_ = false, notBitbang_ = false, unplugged_ = false;
  std::optional<uint64_t> unplugAfter_;
  std::unique_ptr<sim::CardSession> session_;
  UCHAR mode_ = 0, mask_ = 0, latch_ = 0xFF;
  uint64_t periodNanos_ = 1'000'000'000ull / (16 * 9600);  // the chip's 9600 baud at power-up
  uint64_t remainderNanos_ = 0;
  uint64_t pinBytes_ = 0;
  std::deque<uint8_t> held_;
};

std::unique_ptr<Device> device;
std::string logFile;

void Log(const char* format, ...) {
  if (logFile.empty()) return;
  FILE* file = std::fopen(logFile.c_str(), "a");
  if (!file) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fputc('\n', file);
  std::fclose(file);
}

// The one handle FT_OpenEx gives.
void* const kHandle = &device;

Device* Opened(void* handle) { return handle == kHandle && device && device->Open() ? device.get() : nullptr; }

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    const std::string card = Environment("TAMRICK_STAND_IN_CARD");
    if (!card.empty()) device = std::make_unique<Device>(card, Environment("TAMRICK_STAND_IN_FTDI"));
    logFile = Environment("TAMRICK_STAND_IN_FTDI_LOG");
  } else if (reason == DLL_PROCESS_DETACH && device) {
    device->CloseSession();
  }
  return TRUE;
}

__declspec(dllexport) Status WINAPI FT_CreateDeviceInfoList(DWORD* count) {
  if (!count) return kInvalidParameter;
  *count = device && !device->Unplugged() ? 1 : 0;
  return kOk;
}

__declspec(dllexport) Status WINAPI FT_GetDeviceInfoList(Node* list, DWORD* count) {
  if (!list || !count) return kInvalidParameter;
  *count = 0;
  if (!device || device->Unplugged()) return kOk;
  Node& n = list[0];
  std::memset(&n, 0, sizeof n);
  *count = 1;
  n.flags = device->Open() || device->HeldElsewhere() ? 1 : 0;  // FT_FLAGS_OPENED
  // A device another process holds is listed with its flags alone (FT_GetDeviceInfoDetail).
  if (device->HeldElsewhere()) return kOk;
  n.type = 5;  // FT_DEVICE_232R
  n.id = 0x04036001;
  n.locId = 0x11;
  std::strcpy(n.serialNumber, kSerial);
  std::strcpy(n.description, "FT232R USB UART");
  n.handle = device->Open() ? kHandle : nullptr;
  return kOk;
}

__declspec(dllexport) Status WINAPI FT_OpenEx(void* what, DWORD how, void** handle) {
  if (!handle) return kInvalidParameter;
  *handle = nullptr;
  if (how != 1 /* FT_OPEN_BY_SERIAL_NUMBER */ || !what || !device ||
      std::strcmp(static_cast<const char*>(what), kSerial) != 0)
    return kDeviceNotFound;
  const Status s = device->OpenSession();
  Log("FT_OpenEx %s", static_cast<const char*>(what));
  if (s == kOk) *handle = kHandle;
  return s;
}

__declspec(dllexport) Status WINAPI FT_Close(void* handle) {
  Device* d = Opened(handle);
  if (!d) return kInvalidHandle;
  Log("FT_Close");
  d->CloseSession();
  return kOk;
}

__declspec(dllexport) Status WINAPI FT_ResetDevice(void* handle) {
  Device* d = Opened(handle);
  Log("FT_ResetDevice");
  return d ? d->Purge(3) : kInvalidHandle;
}

__declspec(dllexport) Status WINAPI FT_Purge(void* handle, ULONG mask) {
  Device* d = Opened(handle);
  Log("FT_Purge %lu", mask);
  return d ? d->Purge(mask) : kInvalidHandle;
}

__declspec(dllexport) Status WINAPI FT_SetLatencyTimer(void* handle, UCHAR milliseconds) {
  Device* d = Opened(handle);
  if (!d) return kInvalidHandle;
  Log("FT_SetLatencyTimer %u", unsigned(milliseconds));
  return milliseconds == 0 ? kInvalidParameter : kOk;
}

__declspec(dllexport) Status WINAPI FT_SetTimeouts(void* handle, ULONG readMs, ULONG writeMs) {
  Log("FT_SetTimeouts %lu %lu", readMs, writeMs);
  return Opened(handle) ? kOk : kInvalidHandle;
}

__declspec(dllexport) Status WINAPI FT_SetBitMode(void* handle, UCHAR mask, UCHAR mode) {
  Device* d = Opened(handle);
  Log("FT_SetBitMode %02X %02X", unsigned(mask), unsigned(mode));
  return d ? d->SetBitMode(mask, mode) : kInvalidHandle;
}

__declspec(dllexport) Status WINAPI FT_SetBaudRate(void* handle, ULONG baud) {
  Device* d = Opened(handle);
  Log("FT_SetBaudRate %lu", baud);
  return d ? d->SetBaudRate(baud) : kInvalidHandle;
}

__declspec(dllexport) Status WINAPI FT_Write(void* handle, void* bytes, DWORD count, DWORD* written) {
  Device* d = Opened(handle);
  if (!d) return kInvalidHandle;
  if (!bytes || !written) return kInvalidParameter;
  return d->Write(static_cast<const uint8_t*>(bytes), count, written);
}

__declspec(dllexport) Status WINAPI FT_Read(void* handle, void* bytes, DWORD count, DWORD* got) {
  Device* d = Opened(handle);
  if (!d) return kInvalidHandle;
  if (!bytes || !got) return kInvalidParameter;
  return d->Read(static_cast<uint8_t*>(bytes), count, got);
}

}  // extern "C"
