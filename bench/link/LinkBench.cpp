// Host time per port access of the card link, on a driver that does nothing: what the link
// itself adds to each access. One item = one port access.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>

#include "MainUnit.h"
#include "Options.h"
#include "ScriptedPrompts.h"

namespace {

class NullDriver final : public PortDriver {
 public:
  uint8_t ReadPort(uint32_t) override { return 0; }
  void WritePort(uint32_t, uint8_t) override {}
};

struct Window {
  ScriptedPrompts prompts;
  VirtualClock clock;
  NullDriver driver;
  MainFormServices services = [this] {
    MainFormServices s{prompts, clock, nullptr};
    s.lpt.family.platformId = PlatformId::Linux;
    s.lpt.simulatedPort = &driver;
    return s;
  }();
  TMainForm form{services};
};

// Port accesses per call: with the clock 58 writes; without it 24.
void SendByte(benchmark::State& state) {
  PulseClock = state.range(0) != 0;
  Window w;
  w.form.Engine().Link().PowerOn();
  uint8_t value = 0xA5;
  for (auto _ : state) {
    w.form.Engine().Link().SendByte(value);
    value = uint8_t(value * 5 + 1);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (PulseClock ? 58 : 24));
}

// Port accesses per call: with the clock 48 writes and 8 reads; without it 16 and 8.
void ReadByte(benchmark::State& state) {
  PulseClock = state.range(0) != 0;
  LogBytes = false;
  Window w;
  w.form.Engine().Link().PowerOn();
  for (auto _ : state) benchmark::DoNotOptimize(w.form.Engine().Link().ReadByte());
  state.SetItemsProcessed(int64_t(state.iterations()) * (PulseClock ? 56 : 24));
}

BENCHMARK(SendByte)->ArgName("clock")->Arg(1)->Arg(0);
BENCHMARK(ReadByte)->ArgName("clock")->Arg(1)->Arg(0);

}  // namespace
