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
  DlPortIoDriver(HMODULE library, ReadEntry read, WriteEntry write) : library_(library), read_(read), write_(write) {}
  ~DlPortIoDriver() override { static_cast<void>(FreeLibrary(library_)); }
  DlPortIoDriver(const DlPortIoDriver&) = delete;
  DlPortIoDriver& operator=(const DlPortIoDriver&) = delete;

  uint8_t ReadPort(uint32_t port) override { return read_(port); }
  void WritePort(uint32_t port, uint8_t value) override { write_(port, value); }

 private:
  HMODULE library_;
  ReadEntry read_;
  WriteEntry write_;
};

}  // namespace

std::unique_ptr<PortDriver> DlPortIoSource::Load(const std::vector<PortDevice>&) {
  HMODULE library = LoadLibraryA(library_.c_str());
  if (!library) return nullptr;
  auto read = reinterpret_cast<ReadEntry>(reinterpret_cast<void*>(GetProcAddress(library, "DlPortReadPortUchar")));
  auto write = reinterpret_cast<WriteEntry>(reinterpret_cast<void*>(GetProcAddress(library, "DlPortWritePortUchar")));
  if (!read || !write) {
    static_cast<void>(FreeLibrary(library));
    return nullptr;
  }
  return std::make_unique<DlPortIoDriver>(library, read, write);
}

std::unique_ptr<PortDriverSource> PortDriverSource::Host() { return std::make_unique<DlPortIoSource>(); }
