#pragma once
// The USB bit-bang adapters a run may drive the card through, beside the parallel ports: found by
// a source the front-end gives (none in tests that do not ask for one), each opened as a wire.
#include <memory>
#include <string>
#include <vector>

class Wire;

struct UsbAdapter {
  std::string name;     // "ftdi:A10K3Z9Q", as the port list shows it and --port takes it
  std::string refused;  // not empty: found but not usable by this user; why, and what to do
};

class UsbAdapterSource {
 public:
  virtual ~UsbAdapterSource() = default;
  // Every adapter attached now, in a stable order; errors of discovery give none.
  virtual std::vector<UsbAdapter> Find() = 0;
  // The adapter's wire, claimed at each command (Wire::Claim); its errors come from there.
  virtual std::unique_ptr<Wire> Open(const std::string& name) = 0;
};
