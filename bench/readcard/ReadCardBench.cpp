// Reading whole memories back from the simulated card (AT90S8515 with its 24C64): the port
// accesses the host makes, in all and per byte, the time that takes on a card at 1 us per port
// access (the virtual clock, with the program's fixed waits), and the wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "MainUnit.h"
#include "Options.h"
#include "ScriptedPrompts.h"
#include "SimulatedCard.h"

namespace {

// Pseudo-random contents, 0xFF among them.
void Fill(std::span<uint8_t> memory, uint32_t seed) {
  for (uint8_t& b : memory) {
    seed = seed * 1664525 + 1013904223;
    b = uint8_t(seed >> 24);
  }
}

struct Window {
  Window() {
    PulseClock = true;
    LogBytes = false;
    form = std::make_unique<TMainForm>(services);
    Fill(card.card.Flash(), 1);
    Fill(card.card.Eeprom(), 2);
    Fill(card.eeprom.Memory(), 3);
  }
  // The card powered and identified, as a read finds it.
  bool Ready() {
    form->Engine().Link().PowerOn();
    return form->Engine().Link().Identify() && form->Engine().Link().ReadChipId();
  }

  SimulatedCard card;
  ScriptedPrompts prompts;
  MainFormServices services = [this] {
    MainFormServices s{prompts, card.clock, nullptr};
    s.lpt.family.platformId = PlatformId::Linux;
    s.lpt.parportRoot = "/nonexistent/parport";
    s.lpt.simulatedPort = &card.port;
    return s;
  }();
  std::unique_ptr<TMainForm> form;
};

// One read on a fresh card; fails the benchmark when it does not give the card's bytes.
void Measure(benchmark::State& state, const std::function<std::vector<uint8_t>(Window&)>& read,
             const std::function<std::vector<uint8_t>(Window&)>& expected) {
  for (auto _ : state) {
    Window w;
    if (!w.Ready()) {
      state.SkipWithError("the card was not ready");
      return;
    }
    const std::vector<uint8_t> want = expected(w);
    const uint64_t accesses = w.card.port.Accesses();
    const uint64_t micros = w.card.clock.Peek();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> got = read(w);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (got != want || !w.prompts.calls.empty()) {
      state.SkipWithError("the read differs from the card");
      return;
    }
    const double n = double(w.card.port.Accesses() - accesses);
    state.SetIterationTime(wall);
    state.counters["port_accesses"] = n;
    state.counters["accesses_per_byte"] = n / double(got.size());
    state.counters["simulated_seconds"] = double(w.card.clock.Peek() - micros) / 1e6;
    state.counters["wall_seconds"] = wall;
  }
}

void ReadFlash(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.form->Engine().Link().ReadFlash(); }, [](Window& w) { return w.card.card.Flash(); });
}
void ReadIntEeprom(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.form->Engine().Link().ReadIntEeprom(); }, [](Window& w) { return w.card.card.Eeprom(); });
}
// The whole 24C64 through the loader: its installation, the 8 KB read, and the card brought back
// into programming mode (the command's Chip Erase afterwards is not counted).
void ReadExtEeprom(benchmark::State& state) {
  Measure(
      state,
      [](Window& w) {
        std::vector<uint8_t> bytes;
        return w.form->Engine().Loader().ReadExtEeprom(8192, bytes) ? bytes : std::vector<uint8_t>();
      },
      [](Window& w) {
        const auto memory = w.card.eeprom.Memory();
        return std::vector<uint8_t>(memory.begin(), memory.end());
      });
}

#define READCARD(name) BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
READCARD(ReadFlash);
READCARD(ReadIntEeprom);
READCARD(ReadExtEeprom);

}  // namespace
