#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "PortDriver.h"

// Test driver: logs every access in order and answers reads from a script. Claims and releases
// are kept apart from the accesses, so a test of the accesses need not know of them.
class RecordingDriver final : public PortDriver {
public:
  struct Access {
    bool write;
    uint32_t port;
    uint8_t value;  // the byte written, or the byte answered
    bool operator==(const Access&) const = default;
  };

  uint8_t ReadPort(uint32_t port) override;
  void WritePort(uint32_t port, uint8_t value) override;
  // Raises PortInUse while portInUse is set, as when another program holds the port.
  void Claim(uint32_t port) override;
  void Release() override { ++releases_; }

  // Reads take the queued answers in order; once they run out, every read gets idleValue.
  void QueueReads(const std::vector<uint8_t>& values) { reads_.insert(reads_.end(), values.begin(), values.end()); }
  uint8_t idleValue = 0;
  bool portInUse = false;

  const std::vector<Access>& Log() const { return log_; }
  // Only the bytes written, in order: the usual thing a trace test compares.
  std::vector<uint8_t> Writes() const;
  size_t ReadCount() const;
  void ClearLog() { log_.clear(); }
  // The addresses claimed, refused claims too, in order.
  const std::vector<uint32_t>& Claims() const { return claims_; }
  int ReleaseCount() const { return releases_; }

private:
  std::deque<uint8_t> reads_;
  std::vector<Access> log_;
  std::vector<uint32_t> claims_;
  int releases_ = 0;
};
