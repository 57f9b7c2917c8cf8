#pragma once
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LinuxSyscalls.h"

// Stands in for the kernel below the Linux port drivers: logs every call as text and answers
// from its settings.
class FakeKernel final : public LinuxSyscalls {
 public:
  std::vector<std::string> calls;
  std::set<std::string> devices;             // paths that exist
  std::map<std::string, std::string> groups; // path -> owning group
  std::map<std::string, int> openErrors;     // path -> errno
  std::map<unsigned long, int> ioctlErrors;  // request -> errno
  int iopermError = 0;                          // for every grant
  std::map<unsigned long, int> iopermErrors;    // first port -> errno
  // PPCLAIM while another program holds the port: sleeps until a signal ends it with EINTR, as
  // the kernel's claim does. Otherwise it answers at once, after strayInterrupts claims ended
  // by someone else's signal.
  bool portHeld = false;
  int strayInterrupts = 0;
  uint8_t status = 0x7F;
  uint8_t data = 0x00;
  uint8_t in = 0xFF;

  int Open(const std::string& path, int) override {
    calls.push_back("open " + path);
    if (auto e = openErrors.find(path); e != openErrors.end()) return Fail(e->second);
    return nextFd_++;
  }
  int Close(int fd) override {
    calls.push_back("close " + std::to_string(fd));
    return 0;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    auto* byte = static_cast<unsigned char*>(arg);
    std::string call = "ioctl " + std::to_string(fd) + " " + Name(request);
    if (request == PPWDATA) call += " " + Hex(*byte);
    calls.push_back(call);
    if (auto e = ioctlErrors.find(request); e != ioctlErrors.end()) return Fail(e->second);
    if (request == PPCLAIM && portHeld) return pause();
    if (request == PPCLAIM && strayInterrupts > 0) {
      --strayInterrupts;
      return Fail(EINTR);
    }
    if (request == PPRSTATUS) *byte = status;
    if (request == PPRDATA) *byte = data;
    if (request == PPWDATA) data = *byte;
    return 0;
  }
  bool Exists(const std::string& path) override { return devices.count(path) != 0; }
  std::string GroupOf(const std::string& path) override {
    auto g = groups.find(path);
    return g == groups.end() ? std::string() : g->second;
  }
  int Ioperm(unsigned long from, unsigned long num, int turnOn) override {
    calls.push_back("ioperm " + Hex(from) + " " + std::to_string(num) + " " + std::to_string(turnOn));
    if (!turnOn) return 0;
    if (auto e = iopermErrors.find(from); e != iopermErrors.end()) return Fail(e->second);
    return iopermError ? Fail(iopermError) : 0;
  }
  uint8_t Inb(uint16_t port) override {
    calls.push_back("inb " + Hex(port));
    return in;
  }
  void Outb(uint8_t value, uint16_t port) override { calls.push_back("outb " + Hex(value) + " " + Hex(port)); }

  static std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
  }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  static std::string Name(unsigned long request) {
    switch (request) {
      case PPCLAIM:
        return "PPCLAIM";
      case PPRELEASE:
        return "PPRELEASE";
      case PPWDATA:
        return "PPWDATA";
      case PPRDATA:
        return "PPRDATA";
      case PPRSTATUS:
        return "PPRSTATUS";
      default:
        return Hex(request);
    }
  }
  int nextFd_ = 3;
};
