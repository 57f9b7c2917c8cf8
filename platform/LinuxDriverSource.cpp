#include "LinuxDriverSource.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DirectIoDriver.h"
#include "Exception.h"
#include "PpdevDriver.h"

namespace {

const char* const kLoadPpdev = "Load the ppdev module (as root: modprobe ppdev).";

std::string CannotOpen(const PortDevice& port, int error, const std::string& group) {
  std::string text = "Cannot open the parallel port " + port.device + ": " + std::strerror(error) + ".\n";
  switch (error) {
    case EACCES:
    case EPERM:
      // A device of root's own group would need root's rights, which nobody should be told to take.
      if (!group.empty() && group != "root")
        return text + "Join the group \"" + group + "\" that owns the device (as root: usermod -aG " + group +
               " <user>), then log out and in again.";
      return text + "Join the group that owns the device, usually \"lp\", then log out and in again.";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return text + kLoadPpdev;
    default:
      return text.substr(0, text.size() - 1);
  }
}

}  // namespace

std::unique_ptr<PortDriver> LinuxDriverSource::Load(const std::vector<PortDevice>& ports) {
  bool ppdev = false;
  for (const PortDevice& port : ports) {
    if (port.device.empty() || !sys_.Exists(port.device)) continue;
    ppdev = true;
    const int fd = sys_.Open(port.device, O_RDWR);
    if (fd < 0) {
      const int error = errno;
      throw PortRefused(CannotOpen(port, error, sys_.GroupOf(port.device)), port.device);
    }
    // Nothing was claimed, so nothing is lost if the close fails; the driver opens it again.
    static_cast<void>(sys_.Close(fd));
  }
  if (ppdev) return std::make_unique<PpdevDriver>(ports, sys_);
  if (auto direct = DirectIoDriver::Open(ports, sys_)) return direct;
  char base[8];
  const PortDevice first = ports.empty() ? PortDevice{} : ports.front();
  std::snprintf(base, sizeof base, "0x%04X", unsigned(first.base));
  throw Exception("There is no " + (first.device.empty() ? std::string("/dev/parportN") : first.device) +
                  " for the parallel port at " + base + ", and without it this program may not reach the port.\n" +
                  kLoadPpdev);
}

std::unique_ptr<PortDriverSource> PortDriverSource::Host() { return std::make_unique<LinuxDriverSource>(); }
