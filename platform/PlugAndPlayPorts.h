#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The parallel ports Plug and Play knows on the NT family (PCI and PCIe cards included, which
// the registry's hardware description never lists): each port's name (LPTn) and the start of
// its first I/O range.
struct PlugAndPlayPort {
  std::string name;
  uint16_t base = 0;
  bool operator==(const PlugAndPlayPort&) const = default;
};

class PlugAndPlayPorts {
 public:
  virtual ~PlugAndPlayPorts() = default;
  // The ports present now, in the system's order; none when the system cannot say.
  virtual std::vector<PlugAndPlayPort> Find() = 0;
};

// Whether a Ports-class device's name is a parallel port's: LPT and a number, in any case (the
// class also holds the COM ports).
bool IsParallelPortName(const std::string& name);

// A list given beforehand, for machines that have no such ports (tests, wine).
class ScriptedPlugAndPlayPorts final : public PlugAndPlayPorts {
 public:
  explicit ScriptedPlugAndPlayPorts(std::vector<PlugAndPlayPort> ports = {}) : ports_(std::move(ports)) {}
  std::vector<PlugAndPlayPort> Find() override { return ports_; }

 private:
  std::vector<PlugAndPlayPort> ports_;
};
