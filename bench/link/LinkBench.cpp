// Host time per port access of the card link, on a driver that does nothing: what the link
// itself adds to each access. One item = one port access. The engine alone: no window, no Qt.
#include <benchmark/benchmark.h>

#include <memory>

#include "CardEngine.h"
#include "LinkOptions.h"

namespace {

class NullDriver final : public PortDriver {
 public:
  uint8_t ReadPort(uint32_t) override { return 0; }
  void WritePort(uint32_t, uint8_t) override {}
};

struct Engine {
  Engine() {
    EngineServices services{{host, clock, nullptr, nullptr}};
    services.lpt.family.platformId = PlatformId::Linux;
    services.lpt.simulatedPort = &driver;
    engine = std::make_unique<TCardEngine>(services);
    engine->OpenPort();
  }
  SilentCardHost host;
  VirtualClock clock;
  NullDriver driver;
  std::unique_ptr<TCardEngine> engine;
};

// Port accesses per call: with the clock 58 writes; without it 24.
void SendByte(benchmark::State& state) {
  PulseClock = state.range(0) != 0;
  Engine e;
  TCardLink& link = e.engine->Link();
  link.PowerOn();
  uint8_t value = 0xA5;
  for (auto _ : state) {
    link.SendByte(value);
    value = uint8_t(value * 5 + 1);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (PulseClock ? 58 : 24));
}

// Port accesses per call: with the clock 48 writes and 8 reads; without it 16 and 8.
void ReadByte(benchmark::State& state) {
  PulseClock = state.range(0) != 0;
  LogBytes = false;
  Engine e;
  TCardLink& link = e.engine->Link();
  link.PowerOn();
  for (auto _ : state) benchmark::DoNotOptimize(link.ReadByte());
  state.SetItemsProcessed(int64_t(state.iterations()) * (PulseClock ? 56 : 24));
}

BENCHMARK(SendByte)->ArgName("clock")->Arg(1)->Arg(0);
BENCHMARK(ReadByte)->ArgName("clock")->Arg(1)->Arg(0);

}  // namespace
