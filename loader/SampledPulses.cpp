#include "CardLink.h"
#include "CardLoader.h"

void SampledPulses::Clock(long n) {
  Wire& wire = link_.CardWire();
  for (long i = 0; i < n; ++i) {
    link_.ClockPulse();
    wire.Sample(slots_.emplace_back(0));
  }
}

void SampledPulses::SampleNow() { link_.CardWire().Sample(slots_.emplace_back(0)); }

void SampledPulses::Expect(bool level, int tag) {
  Clock(1);
  checks_.push_back({slots_.size() - 1, level, tag});
}

int SampledPulses::Flush() {
  link_.CardWire().Flush();
  for (const Check& c : checks_)
    if (At(c.slot) != c.level) {
      const int tag = c.tag;
      checks_.clear();
      return tag;
    }
  checks_.clear();
  return -1;
}

size_t SampledPulses::Find(bool level, size_t from) const {
  for (size_t i = from; i < slots_.size(); ++i)
    if (At(i) == level) return i;
  return slots_.size();
}

void SampledPulses::Clear() {
  slots_.clear();
  checks_.clear();
}
