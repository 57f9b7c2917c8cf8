#pragma once
#include <cstdint>
#include <string>

#include "CardPrompts.h"

// The operating-system calls that install the port driver's kernel part on the NT family: file
// copy, directory creation and the service control manager. The program uses the system's own
// (NativeNtDriverSystem, Windows only); tests use RecordingNtDriverSystem. Paths are 8-bit
// texts: ANSI for the window, UTF-8 for the command line.
class NtDriverSystem {
 public:
  // An open service-manager or service handle; null is none.
  using Handle = void*;

  // The values a service is created with. Tag, dependencies, start name and password are none.
  struct ServiceSpec {
    std::string name;
    std::string displayName;
    uint32_t desiredAccess = 0;
    uint32_t serviceType = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
    std::string binaryPath;
    std::string loadOrderGroup;
    bool operator==(const ServiceSpec&) const = default;
  };

  virtual ~NtDriverSystem() = default;
  // Named apart from the Win32 calls, whose names windows.h turns into macros.
  // CopyFileA with failure on an existing target switched off: an existing target is overwritten.
  virtual bool Copy(const std::string& from, const std::string& to) = 0;
  virtual bool MakeDirectory(const std::string& path) = 0;
  // Whether a file is there (GetFileAttributes), and DeleteFile.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // OpenSCManagerA on the local machine's active database with all access.
  virtual Handle OpenManager() = 0;
  // OpenServiceA with query-status access.
  virtual Handle OpenExisting(Handle manager, const std::string& name) = 0;
  virtual Handle Create(Handle manager, const ServiceSpec& service) = 0;
  virtual bool Close(Handle handle) = 0;
};

// The port driver's kernel-driver service, under the names its vendor gave it.
inline constexpr const char* DriverServiceName = "DLPortIO";
inline constexpr const char* DriverDisplayName = "DriverLINX Port I/O Driver";
inline constexpr const char* DriverLoadOrderGroup = "SST miniport drivers";

// The winsvc.h numbers of the registration.
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;  // SERVICE_ALL_ACCESS
inline constexpr uint32_t kServiceKernelDriver = 1;     // SERVICE_KERNEL_DRIVER
inline constexpr uint32_t kServiceAutoStart = 2;        // SERVICE_AUTO_START
inline constexpr uint32_t kServiceErrorNormal = 1;      // SERVICE_ERROR_NORMAL

// The service as it is registered: an automatically started kernel driver whose file is
// driversDir\DLPortIO.SYS.
NtDriverSystem::ServiceSpec DriverServiceSpec(const std::string& driversDir);

// Registers the kernel-driver service unless one of its name exists already, whatever that one's
// settings; the service is not started. True when it was created or was there; false when the
// service manager did not open or refused the creation (typically no administrator rights).
bool RegisterDriverService(NtDriverSystem& system, const std::string& driversDir);

// The installation's folders, 8-bit (ANSI) as the system calls take them, none ending in a
// backslash: the program's own, the system folder and its drivers folder.
struct NtDriverFolders {
  std::string program;
  std::string system;
  std::string drivers;
};

// The program's folder is the executable's path up to its last separator, that separator cut
// (a program at a drive's root gives "D:"); the drivers folder is systemDir\DRIVERS.
NtDriverFolders NtDriverFoldersOf(const std::string& executablePath, const std::string& systemDir);

// What the installation shows, each front-end in its own way: the window in its status bar and
// boxes, the command line as lines.
class NtDriverInstallView {
 public:
  virtual ~NtDriverInstallView() = default;
  // Shown at once; an empty text clears the status.
  virtual void Status(const std::string& text) = 0;
  // After the first status text, before the first copy: the window paints it there.
  virtual void FirstStatusShown() {}
  // A path as the texts show it: in lower case, in the prompts' encoding (UTF-8).
  virtual std::string Shown(const std::string& path) = 0;
  virtual CardPrompts& Prompts() = 0;
};

// System | Install NT Port Drivers, for both front-ends: DLPortIO.DLL and DLPortIO.SYS copied
// from the program's folder into the system and drivers folders (over what is there), then the
// kernel-driver service registered; each step in the status, the outcome in a box, the status
// cleared at the end. True when installed; the driver is used only after the next reboot.
bool InstallNtPortDrivers(NtDriverSystem& system, const NtDriverFolders& folders, NtDriverInstallView& view);
