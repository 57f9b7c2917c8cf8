#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Exception.h"
#include "PortDriver.h"

// A port found by discovery, as a driver needs it: its base address and, where the system has
// one, its device ("/dev/parport0" on Linux; empty on Windows).
struct PortDevice {
  uint16_t base = 0;
  std::string device;
  bool operator==(const PortDevice&) const = default;
};

// Raised by a source's Load when one port's device may not be used (opening it was refused, say): the
// message says why and what to do. The other ports may still work, without this one.
class PortRefused : public Exception {
 public:
  PortRefused(const std::string& message, std::string device) : Exception(message), device_(std::move(device)) {}
  // The refused port's PortDevice::device.
  const std::string& Device() const { return device_; }

 private:
  std::string device_;
};

// Where the port component gets its driver when it opens: "loading the driver library".
class PortDriverSource {
 public:
  virtual ~PortDriverSource() = default;
  // A driver for these ports, or nothing when none can be had (library missing, access refused).
  // A source that can tell the user why raises Exception with that text instead.
  // The driver lives until the component closes.
  virtual std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) = 0;
  // The library the last Load took, for the user who asks which one is in use; empty where there
  // is no choice to tell about.
  virtual std::string InUse() const { return {}; }

  // This system's: DLPortIO or InpOut on Windows; on Linux ppdev, or direct port I/O where ppdev is missing.
  static std::unique_ptr<PortDriverSource> Host();
};

// Hands out a driver it does not own (a test's recording driver, the simulated card's port), or
// nothing when given none. Counts what it handed out, for tests of when drivers come and go.
class FixedDriverSource final : public PortDriverSource {
 public:
  explicit FixedDriverSource(PortDriver* driver) : driver_(driver) {}

  std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override;

  int LoadCount() const { return loads_; }
  // Drivers handed out and not yet destroyed.
  int LiveCount() const { return *live_; }
  const std::vector<PortDevice>& LastPorts() const { return lastPorts_; }

 private:
  PortDriver* driver_;
  int loads_ = 0;
  std::shared_ptr<int> live_ = std::make_shared<int>(0);
  std::vector<PortDevice> lastPorts_;
};
