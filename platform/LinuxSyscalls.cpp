#include "LinuxSyscalls.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define TAMRICK_HAS_PORT_IO 1
#endif

namespace {

class KernelSyscalls final : public LinuxSyscalls {
 public:
  int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }
  std::string GroupOf(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->gr_name;
  }
#ifdef TAMRICK_HAS_PORT_IO
  int Ioperm(unsigned long from, unsigned long num, int turnOn) override { return ::ioperm(from, num, turnOn); }
  uint8_t Inb(uint16_t port) override { return ::inb(port); }
  void Outb(uint8_t value, uint16_t port) override { ::outb(value, port); }
#else
  // No port I/O instructions on this processor: access is never granted, so Inb and Outb are never reached.
  int Ioperm(unsigned long, unsigned long, int) override { return Refuse(); }
  uint8_t Inb(uint16_t) override { return 0xFF; }
  void Outb(uint8_t, uint16_t) override {}

 private:
  static int Refuse() {
    errno = ENOSYS;
    return -1;
  }
#endif
};

}  // namespace

LinuxSyscalls& LinuxSyscalls::Real() {
  static KernelSyscalls kernel;
  return kernel;
}
