#pragma once
// A port driver that says every write on standard error, where a death test can see it.
#include <cstdio>

#include "PortDriver.h"

class LoudDriver final : public PortDriver {
 public:
  uint8_t ReadPort(uint32_t) override { return 0; }
  void WritePort(uint32_t port, uint8_t value) override {
    std::fprintf(stderr, "W %04X %02X\n", unsigned(port), unsigned(value));
  }
};
