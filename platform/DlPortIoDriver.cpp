#include "DlPortIoDriver.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

using ReadEntry = UCHAR(__stdcall*)(ULONG port);
using WriteEntry = void(__stdcall*)(ULONG port, UCHAR value);

class DlPortIoDriver final : public PortDriver {
 public:
  DlPortIoDriver(HMODULE library, ReadEntry read, WriteEntry write, const std::vector<PortDevice>& ports)
      : library_(library), read_(read), write_(write) {
    for (const PortDevice& port : ports) ports_.push_back({port.base});
  }
  ~DlPortIoDriver() override {
    // Nothing restores the data register after us, and the card's supply lines are data bits.
    for (const Port& port : ports_)
      if (port.written) write_(port.base, 0);
    static_cast<void>(FreeLibrary(library_));
  }
  DlPortIoDriver(const DlPortIoDriver&) = delete;
  DlPortIoDriver& operator=(const DlPortIoDriver&) = delete;

  uint8_t ReadPort(uint32_t port) override { return read_(port); }
  void WritePort(uint32_t port, uint8_t value) override {
    for (Port& known : ports_)
      if (port >= known.base && port - known.base < kRegisterSpan) known.written = true;
    write_(port, value);
  }

 private:
  static constexpr uint32_t kRegisterSpan = 3;  // data, status, control
  struct Port {
    uint32_t base;
    bool written = false;
  };

  HMODULE library_;
  ReadEntry read_;
  WriteEntry write_;
  std::vector<Port> ports_;
};

}  // namespace

std::unique_ptr<PortDriver> DlPortIoSource::Load(const std::vector<PortDevice>& ports) {
  HMODULE library = LoadLibraryA(library_.c_str());
  if (!library) return nullptr;
  auto read = reinterpret_cast<ReadEntry>(reinterpret_cast<void*>(GetProcAddress(library, "DlPortReadPortUchar")));
  auto write = reinterpret_cast<WriteEntry>(reinterpret_cast<void*>(GetProcAddress(library, "DlPortWritePortUchar")));
  if (!read || !write) {
    static_cast<void>(FreeLibrary(library));
    return nullptr;
  }
  return std::make_unique<DlPortIoDriver>(library, read, write, ports);
}

std::unique_ptr<PortDriverSource> PortDriverSource::Host() { return std::make_unique<DlPortIoSource>(); }
