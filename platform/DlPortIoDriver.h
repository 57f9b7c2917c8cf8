#pragma once
#include <memory>
#include <string>
#include <utility>

#include "PortDriverSource.h"

// Windows: the DriverLINX Port I/O library, loaded by its bare name with the system's ordinary
// library search; its two entries are looked up once per load. On the NT family its kernel
// driver must be installed as a service first. Nothing to claim: Claim and Release are the
// defaults. Before the library is let go, each of the ports given to Load that was written to
// gets 0 in its data register.
class DlPortIoSource final : public PortDriverSource {
 public:
  // Another name only for tests: a library that is missing or lacks an entry.
  explicit DlPortIoSource(std::string library = "DLPortIO.dll") : library_(std::move(library)) {}

  // Nothing when the library does not load or lacks either entry.
  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override;

 private:
  std::string library_;
};
