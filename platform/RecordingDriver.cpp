#include "RecordingDriver.h"

uint8_t RecordingDriver::ReadPort(uint32_t port) {
  uint8_t value = idleValue;
  if (!reads_.empty()) {
    value = reads_.front();
    reads_.pop_front();
  }
  log_.push_back({false, port, value});
  return value;
}

void RecordingDriver::WritePort(uint32_t port, uint8_t value) { log_.push_back({true, port, value}); }

void RecordingDriver::Claim(uint32_t port) {
  claims_.push_back(port);
  if (portInUse) throw PortInUse();
}

std::vector<uint8_t> RecordingDriver::Writes() const {
  std::vector<uint8_t> out;
  for (const Access& a : log_)
    if (a.write) out.push_back(a.value);
  return out;
}

size_t RecordingDriver::ReadCount() const {
  size_t n = 0;
  for (const Access& a : log_) n += a.write ? 0 : 1;
  return n;
}
