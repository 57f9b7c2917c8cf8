#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "PortDriver.h"
#include "PortDriverSource.h"

// Every port access in order, one a line: the time in microseconds, R or W, the port address and
// the value in hexadecimal ("1234 W 0378 5F"). Streamed through the file's buffer; the caller
// checks the file for errors at the end.
class TracingDriver final : public PortDriver {
 public:
  TracingDriver(PortDriver& inner, std::function<uint64_t()> now, std::FILE* out)
      : inner_(&inner), now_(std::move(now)), out_(out) {}
  TracingDriver(std::unique_ptr<PortDriver> owned, std::function<uint64_t()> now, std::FILE* out)
      : owned_(std::move(owned)), inner_(owned_.get()), now_(std::move(now)), out_(out) {}

  uint8_t ReadPort(uint32_t port) override {
    const uint64_t at = now_();
    const uint8_t value = inner_->ReadPort(port);
    Record(at, 'R', port, value);
    return value;
  }
  void WritePort(uint32_t port, uint8_t value) override {
    Record(now_(), 'W', port, value);
    inner_->WritePort(port, value);
  }

 private:
  void Record(uint64_t micros, char kind, uint32_t port, uint8_t value);

  std::unique_ptr<PortDriver> owned_;
  PortDriver* inner_;
  std::function<uint64_t()> now_;
  std::FILE* out_;
};

// Wraps each driver another source hands out in a TracingDriver.
class TracingDriverSource final : public PortDriverSource {
 public:
  TracingDriverSource(PortDriverSource& inner, std::function<uint64_t()> now, std::FILE* out)
      : inner_(inner), now_(std::move(now)), out_(out) {}
  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override {
    std::unique_ptr<PortDriver> driver = inner_.Load(ports);
    if (!driver) return nullptr;
    return std::make_unique<TracingDriver>(std::move(driver), now_, out_);
  }

 private:
  PortDriverSource& inner_;
  std::function<uint64_t()> now_;
  std::FILE* out_;
};
