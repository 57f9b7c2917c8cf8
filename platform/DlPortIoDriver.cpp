#include "DlPortIoDriver.h"

#include <map>

#include "Exception.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// DLPortIO takes the port as a ULONG, InpOut as a USHORT.
using ReadEntry = UCHAR(__stdcall*)(ULONG port);
using WriteEntry = void(__stdcall*)(ULONG port, UCHAR value);
using ReadEntry16 = UCHAR(__stdcall*)(USHORT port);
using WriteEntry16 = void(__stdcall*)(USHORT port, UCHAR value);
using DriverOpenEntry = BOOL(__stdcall*)();

struct Entries {
  ReadEntry read = nullptr;
  WriteEntry write = nullptr;
  ReadEntry16 read16 = nullptr;
  WriteEntry16 write16 = nullptr;

  UCHAR Read(uint32_t port) const { return read16 ? read16(USHORT(port)) : read(port); }
  void Write(uint32_t port, UCHAR value) const {
    if (write16)
      write16(USHORT(port), value);
    else
      write(port, value);
  }
};

class DlPortIoDriver final : public PortDriver {
 public:
  DlPortIoDriver(HMODULE library, Entries entries, const std::vector<PortDevice>& ports)
      : library_(library), entries_(entries) {
    for (const PortDevice& port : ports) ports_.push_back({port.base});
  }
  ~DlPortIoDriver() override {
    // Nothing restores the data register after us, and the card's supply lines are data bits.
    for (const Port& port : ports_)
      if (port.written) entries_.Write(port.base, 0);
    Release();
    static_cast<void>(FreeLibrary(library_));
  }
  DlPortIoDriver(const DlPortIoDriver&) = delete;
  DlPortIoDriver& operator=(const DlPortIoDriver&) = delete;

  uint8_t ReadPort(uint32_t port) override { return entries_.Read(port); }
  void WritePort(uint32_t port, uint8_t value) override {
    for (Port& known : ports_)
      if (port >= known.base && port - known.base < kRegisterSpan) known.written = true;
    entries_.Write(port, value);
  }

  void Claim(uint32_t port) override {
    Ecr& ecr = ecrs_[port];
    if (!ecr.probed) {
      ecr.probed = true;
      ecr.saved = entries_.Read(port + kEcrOffset);
      ecr.present = EcrPresent(port);
      ecr.claimed = ecr.present;  // the look left it in PS/2 mode
      return;
    }
    if (!ecr.present || ecr.claimed) return;
    ecr.saved = entries_.Read(port + kEcrOffset);  // another program may have set it since
    entries_.Write(port + kEcrOffset, kEcrPs2);
    ecr.claimed = true;
  }
  void Release() override {
    for (auto& [base, ecr] : ecrs_)
      if (ecr.claimed) {
        entries_.Write(base + kEcrOffset, ecr.saved);
        ecr.claimed = false;
      }
  }
  // In ECP mode base + 0 is a FIFO: the 0 goes to the lines in PS/2 mode, then the mode goes back.
  void Clear(uint32_t port) override {
    Claim(port);
    WritePort(port, 0);
    Release();
  }

 private:
  static constexpr uint32_t kRegisterSpan = 3;  // data, status, control
  static constexpr uint32_t kControlOffset = 2;
  static constexpr uint32_t kEcrOffset = 0x402;
  // Mode 001 (PS/2) in bits 7..5, the error and service interrupts off: what parport_pc writes.
  static constexpr uint8_t kEcrPs2 = 0x34;

  // As Linux's parport_pc finds one (parport_ECR_present): with the control register at 0x0C, an
  // "ECR" whose two low bits follow the control register's as its bit 1 toggles is the control
  // register again (a card decoding 10 address bits); a real ECR reads FIFO empty and not full (01)
  // in its low bits, and 0x35 after 0x34 is written. The control register is put back as it was,
  // its direction bit cleared: in PS/2 mode that bit turns the data lines into inputs.
  bool EcrPresent(uint32_t base) {
    const uint32_t control = base + kControlOffset, ecr = base + kEcrOffset;
    const uint8_t savedControl = entries_.Read(control);
    bool present = false;
    uint8_t r = 0x0C;
    entries_.Write(control, r);
    bool mirror = false;
    if ((entries_.Read(ecr) & 0x3) == (r & 0x3)) {
      entries_.Write(control, r ^ 0x2);
      r = entries_.Read(control);
      mirror = (entries_.Read(ecr) & 0x2) == (r & 0x2);
    }
    if (!mirror && (entries_.Read(ecr) & 0x3) == 0x1) {
      entries_.Write(ecr, kEcrPs2);
      present = entries_.Read(ecr) == 0x35;
    }
    entries_.Write(control, uint8_t(savedControl & 0x1F));
    return present;
  }

  struct Port {
    uint32_t base;
    bool written = false;
  };
  struct Ecr {
    bool probed = false;
    bool present = false;
    bool claimed = false;
    uint8_t saved = 0;  // as the run found it
  };

  HMODULE library_;
  Entries entries_;
  std::vector<Port> ports_;
  std::map<uint32_t, Ecr> ecrs_;
};

// Why a library that did not load was not: the system's error, in the user's terms.
std::string LoadFailure(DWORD error) {
  switch (error) {
    case ERROR_MOD_NOT_FOUND:
      return "not found";
    case ERROR_BAD_EXE_FORMAT:
      return sizeof(void*) == 8 ? "not a 64-bit library (this program is 64-bit)"
                                : "not a 32-bit library (this program is 32-bit)";
    case ERROR_ACCESS_DENIED:
      return "access refused";
    case ERROR_DLL_INIT_FAILED:
      return "it did not start (is its kernel driver installed?)";
    default:
      return "it does not load (error " + std::to_string(error) + ")";
  }
}

std::string ModulePath(HMODULE library, const std::string& name) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(library, path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(path, length) : name;
}

}  // namespace

std::vector<DlPortIoSource::Library> DlPortIoSource::DefaultLibraries() {
  return {{"DLPortIO.dll", false}, {sizeof(void*) == 8 ? "inpoutx64.dll" : "inpout32.dll", true}};
}

std::unique_ptr<PortDriver> DlPortIoSource::Load(const std::vector<PortDevice>& ports) {
  inUse_.clear();
  std::string tried;
  for (const Library& candidate : libraries_) {
    // No box of the system's own for a library that does not load: the reason is ours to give.
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(candidate.name.c_str());
    const DWORD error = GetLastError();
    SetErrorMode(mode);
    std::string why;
    if (!library) {
      why = LoadFailure(error);
    } else {
      const auto entry = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
      Entries entries;
      void* read = entry("DlPortReadPortUchar");
      void* write = entry("DlPortWritePortUchar");
      if (candidate.inpOut) {
        entries.read16 = reinterpret_cast<ReadEntry16>(read);
        entries.write16 = reinterpret_cast<WriteEntry16>(write);
      } else {
        entries.read = reinterpret_cast<ReadEntry>(read);
        entries.write = reinterpret_cast<WriteEntry>(write);
      }
      const auto driverOpen = reinterpret_cast<DriverOpenEntry>(entry("IsInpOutDriverOpen"));
      if (!read || !write)
        why = std::string("it has no ") + (read ? "DlPortWritePortUchar" : "DlPortReadPortUchar") +
              " entry (InpOut has it from version 1.0.0.7)";
      else if (candidate.inpOut && driverOpen && !driverOpen())
        why = "it is there, but its driver could not be opened: access refused";
      if (why.empty()) {
        inUse_ = ModulePath(library, candidate.name);
        return std::make_unique<DlPortIoDriver>(library, entries, ports);
      }
      static_cast<void>(FreeLibrary(library));
    }
    tried += "\n- " + candidate.name + ": " + why;
  }
  throw Exception("No port driver library could be used:" + tried +
                  "\nOn 64-bit Windows, put InpOut's inpoutx64.dll beside this program and run it once as "
                  "administrator: that first run installs InpOut's driver; later runs need no rights. "
                  "DLPortIO, on 32-bit Windows, needs its kernel driver installed as administrator, then a reboot.");
}

std::unique_ptr<PortDriverSource> PortDriverSource::Host() { return std::make_unique<DlPortIoSource>(); }
