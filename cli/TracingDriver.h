#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortDriver.h"
#include "PortDriverSource.h"
#include "UsbAdapters.h"
#include "Wire.h"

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

// One line of the trace: "1234 W 0378 5F".
void WriteTraceLine(TraceSink& out, uint64_t micros, char kind, uint32_t port, uint8_t value);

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
  std::string InUse() const override { return inner_.InUse(); }

 private:
  PortDriverSource& inner_;
  std::function<uint64_t()> now_;
  TraceSink& out_;
};

// A USB adapter's wire traced as a parallel port at kUsbTraceBase: each drive a write of the data
// register, each sample a read of the status register with MISO in bit 6. The wire's answers come
// at a flush, so its lines are written then, in the order of the steps, each at the time it was
// asked for.
inline constexpr uint32_t kUsbTraceBase = 0x0000;

class TracingWire final : public Wire {
 public:
  TracingWire(std::unique_ptr<Wire> inner, std::function<uint64_t()> now, TraceSink& out)
      : inner_(std::move(inner)), now_(std::move(now)), out_(&out) {}

  void Drive(uint8_t latch) override {
    inner_->Drive(latch);
    steps_.push_back({now_(), latch, nullptr, nullptr});
  }
  void Sample(uint32_t& bits) override {
    slots_.push_back(0);
    inner_->Sample(slots_.back());
    steps_.push_back({now_(), 0, &slots_.back(), &bits});
  }
  void Flush() override;
  bool AnswersAtOnce() const override { return inner_->AnswersAtOnce(); }
  bool Hold(uint64_t micros) override { return inner_->Hold(micros); }
  void Claim() override { inner_->Claim(); }
  void Release() override;

 private:
  struct Step {
    uint64_t at;
    uint8_t latch;
    uint32_t* slot;  // a sample's own answer; null for a drive
    uint32_t* bits;  // where the caller wants it
  };
  // The steps so far, their samples as the inner wire gave them; `answered` false: the wire failed
  // before they came, and only the drives are written.
  void Write(bool answered = true);

  std::unique_ptr<Wire> inner_;
  std::function<uint64_t()> now_;
  TraceSink* out_;
  std::vector<Step> steps_;
  std::deque<uint32_t> slots_;  // stable addresses for the inner wire
};

// Wraps each wire another source opens in a TracingWire.
class TracingAdapterSource final : public UsbAdapterSource {
 public:
  TracingAdapterSource(UsbAdapterSource& inner, std::function<uint64_t()> now, TraceSink& out)
      : inner_(inner), now_(std::move(now)), out_(out) {}
  std::vector<UsbAdapter> Find() override { return inner_.Find(); }
  std::unique_ptr<Wire> Open(const std::string& name) override {
    return std::make_unique<TracingWire>(inner_.Open(name), now_, out_);
  }

 private:
  UsbAdapterSource& inner_;
  std::function<uint64_t()> now_;
  TraceSink& out_;
};
