#pragma once
#include "LinuxSyscalls.h"
#include "PortDriverSource.h"

// Linux: ppdev when the ports' devices exist (the ppdev module is loaded), otherwise direct
// port I/O when the process may use it. Every device is opened once here, so that one the user
// may not open is reported when the program starts and not at its first command (PortRefused: the
// port component tries the others without it). When no driver
// can be had, Load raises Exception with a text for the user: the device, the reason and what to
// do about it.
class LinuxDriverSource final : public PortDriverSource {
 public:
  explicit LinuxDriverSource(LinuxSyscalls& sys = LinuxSyscalls::Real()) : sys_(sys) {}
  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override;

 private:
  LinuxSyscalls& sys_;
};
