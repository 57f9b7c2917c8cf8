#pragma once
#include <cstdint>
#include <string>

// The system calls the Linux port drivers make, so tests can stand in for the kernel.
// Each answers as the call itself does: -1 with errno set on failure.
class LinuxSyscalls {
 public:
  virtual ~LinuxSyscalls() = default;
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // The name of the group that owns the file; empty when it cannot be told.
  virtual std::string GroupOf(const std::string& path) = 0;
  virtual int Ioperm(unsigned long from, unsigned long num, int turnOn) = 0;
  virtual uint8_t Inb(uint16_t port) = 0;
  virtual void Outb(uint8_t value, uint16_t port) = 0;

  // The kernel's.
  static LinuxSyscalls& Real();
};
