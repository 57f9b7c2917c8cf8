#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PortDriverSource.h"

// Windows: a port I/O library with DLPortIO's two entries, loaded at run time by its bare name with
// the system's ordinary library search. DriverLINX's DLPortIO.dll first (32-bit, its kernel driver
// installed as a service on the NT family), then InpOut's (inpoutx64.dll, in a 32-bit build
// inpout32.dll), which exports the same two entries since its version 1.0.0.7 and installs its own
// signed driver on its first run as administrator. The first library that loads with both entries
// is used.
//
// Claim puts a port with an extended control register (an ECP port) into PS/2 mode, and Release
// puts back the mode it had: in ECP mode the data register is a FIFO, not the lines. Before the
// library is let go, each of the ports given to Load that was written to gets 0 in its data
// register.
class DlPortIoSource final : public PortDriverSource {
 public:
  struct Library {
    std::string name;
    bool inpOut = false;  // InpOut's entries: a 16-bit port, and IsInpOutDriverOpen
  };
  static std::vector<Library> DefaultLibraries();

  // Other names only for tests: a library that is missing or lacks an entry.
  explicit DlPortIoSource(std::vector<Library> libraries = DefaultLibraries()) : libraries_(std::move(libraries)) {}

  // Raises Exception naming each library tried and why it was not taken, when none is.
  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override;
  // The file the last Load took.
  std::string InUse() const override { return inUse_; }

 private:
  std::vector<Library> libraries_;
  std::string inUse_;
};
