#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortDriver.h"
#include "PortDriverSource.h"

// Where the trace goes: held in memory until the file is opened, which waits until the command's
// images are loaded, so a trace can never empty a file before it is read.
class TraceSink {
 public:
  void Write(const char* text, size_t size) {
    if (file_)
      std::fwrite(text, 1, size, file_);
    else
      pending_.append(text, size);
  }
  // Takes the lines held so far into the file, and the rest as they come.
  void Open(std::FILE* file) {
    file_ = file;
    std::fwrite(pending_.data(), 1, pending_.size(), file_);
    pending_.clear();
  }
  std::FILE* File() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
  std::string pending_;
};

// Every port access in order, one a line: the time in microseconds, R or W, the port address and
// the value in hexadecimal ("1234 W 0378 5F"). Streamed through the file's buffer; the caller
// checks the file for errors at the end.
class TracingDriver final : public PortDriver {
 public:
  TracingDriver(PortDriver& inner, std::function<uint64_t()> now, TraceSink& out)
      : inner_(&inner), now_(std::move(now)), out_(&out) {}
  TracingDriver(std::unique_ptr<PortDriver> owned, std::function<uint64_t()> now, TraceSink& out)
      : owned_(std::move(owned)), inner_(owned_.get()), now_(std::move(now)), out_(&out) {}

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
  void Claim(uint32_t port) override { inner_->Claim(port); }
  void Release() override { inner_->Release(); }
  void Clear(uint32_t port) override {
    Record(now_(), 'W', port, 0);
    inner_->Clear(port);
  }

 private:
  void Record(uint64_t micros, char kind, uint32_t port, uint8_t value);

  std::unique_ptr<PortDriver> owned_;
  PortDriver* inner_;
  std::function<uint64_t()> now_;
  TraceSink* out_;
};

// Wraps each driver another source hands out in a TracingDriver.
class TracingDriverSource final : public PortDriverSource {
 public:
  TracingDriverSource(PortDriverSource& inner, std::function<uint64_t()> now, TraceSink& out)
      : inner_(inner), now_(std::move(now)), out_(out) {}
  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override {
    std::unique_ptr<PortDriver> driver = inner_.Load(ports);
    if (!driver) return nullptr;
    return std::make_unique<TracingDriver>(std::move(driver), now_, out_);
  }

 private:
  PortDriverSource& inner_;
  std::function<uint64_t()> now_;
  TraceSink& out_;
};
