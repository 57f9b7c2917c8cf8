// Programming full images on the simulated card (AT90S8515 with its 24C64), per memory and as one
// Program command: the port accesses the host makes, the time that takes on a card at 1 us per port
// access (the virtual clock, with the program's fixed waits), and the wall time of the simulation.
// The *Usb benchmarks run the same on a modeled USB bit-bang adapter (1 us a pin byte, 1 ms a round
// trip), reporting its round trips and pin bytes.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/commands/UsbWire.h"
#include "FullCardImages.h"
#include "HexFileUnit.h"
#include "MainFormTestAccess.h"
#include "MainUnit.h"
#include "Options.h"
#include "ScriptedPrompts.h"
#include "SimulatedCard.h"

namespace {

struct Window {
  // datasheetTiming: the datasheet-timed link on a strict card with the slowest write times. verify: verify after
  // programming, the window's default; off, each benchmark measures the writes it names.
  explicit Window(bool datasheetTiming = false, bool verify = false) {
    PulseClock = true;
    DatasheetTiming = datasheetTiming;
    card.card.SetStrict(datasheetTiming);
    LogBytes = false;
    form = std::make_unique<TMainForm>(services);
    form->Verifyafterprogramming1->setChecked(verify);
    TMainFormTestAccess::flashHex(*form)->LoadFromLines(fullcard::ImageLines(8192, 1, true));
    TMainFormTestAccess::intHex(*form)->LoadFromLines(fullcard::ImageLines(512, 2, false));
    TMainFormTestAccess::extHex(*form)->LoadFromLines(fullcard::ImageLines(8192, 3, false));
  }
  // The card powered, identified and erased, as Program leaves it before each memory.
  bool Ready() {
    form->Engine().Link().PowerOn();
    return form->Engine().Link().Identify() && form->Engine().Link().ReadChipId() && form->Engine().Link().ChipErase();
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
  std::unique_ptr<UsbWire> usb;
  void UseUsb() {
    usb = std::make_unique<UsbWire>(form->Engine().Link(), card.clock, card.port);
    form->Engine().Link().UseWire(usb.get());
  }
  ~Window() {
    if (form) form->Engine().Link().UseWire(nullptr);
  }
};

// Measures one run of `work` on a fresh card after `prepare`; fails the benchmark when `work` does.
void Measure(benchmark::State& state, const std::function<bool(Window&)>& prepare,
             const std::function<bool(Window&)>& work, bool datasheetTiming = false, bool verify = false,
             bool usb = false) {
  for (auto _ : state) {
    Window w(datasheetTiming, verify);
    if (usb) w.UseUsb();
    if (!prepare(w)) {
      state.SkipWithError("the card was not ready");
      return;
    }
    const uint64_t accesses = w.card.port.Accesses();
    const uint64_t micros = w.card.clock.Peek();
    const uint64_t trips = usb ? w.usb->roundTrips : 0, bytes = usb ? w.usb->bytes : 0;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work(w);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || !w.prompts.calls.empty()) {
      state.SkipWithError("programming failed");
      return;
    }
    state.SetIterationTime(wall);
    state.counters["port_accesses"] = double(w.card.port.Accesses() - accesses);
    state.counters["simulated_seconds"] = double(w.card.clock.Peek() - micros) / 1e6;
    state.counters["wall_seconds"] = wall;
    if (usb) {
      state.counters["round_trips"] = double(w.usb->roundTrips - trips);
      state.counters["usb_bytes"] = double(w.usb->bytes - bytes);
    }
  }
}

using A = TMainFormTestAccess;

void FullCard_Flash(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.Ready(); }, [](Window& w) { return w.form->Engine().Link().DoProgFlash(A::flashHex(*w.form)); });
}
void FullCard_InternalEeprom(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.Ready(); }, [](Window& w) { return w.form->Engine().Link().DoProgInt(A::intHex(*w.form)); });
}
// Installing the loader, the 8 KB transfer, and the card brought back into programming mode.
void FullCard_ExternalEeprom(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.Ready(); }, [](Window& w) { return w.form->Engine().Loader().WriteExtEeprom(); });
}
void FullCard_LockBits(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.Ready(); }, [](Window& w) { return w.form->Engine().Link().WriteLockBits(); });
}
// The whole Program command with all three images and the lock bits.
void FullCard_Program(benchmark::State& state) {
  Measure(
      state, [](Window&) { return true; },
      [](Window& w) {
        w.form->progBtn->click();
        return w.form->StatusText() == "Device programmed.";
      });
}
// The same with verify after programming, as the window starts.
void FullCard_ProgramVerified(benchmark::State& state) {
  Measure(
      state, [](Window&) { return true; },
      [](Window& w) {
        w.form->progBtn->click();
        return w.form->StatusText() == "Device programmed.";
      },
      false, true);
}
// The same on a strict card, which takes only the datasheet's timing and writes at its slowest.
void FullCard_ProgramDatasheetTiming(benchmark::State& state) {
  Measure(
      state, [](Window&) { return true; },
      [](Window& w) {
        w.form->progBtn->click();
        return w.form->StatusText() == "Device programmed.";
      },
      true);
  DatasheetTiming = false;
}

// Fast programming. The 24C64 starts with pseudo-random data of its own (every page differs from the image), or
// with the image itself.
bool HoldOtherData(Window& w) {
  uint32_t state = 7;
  for (uint8_t& b : w.card.eeprom.Memory()) {
    state = state * 1664525 + 1013904223;
    b = uint8_t(state >> 24);
  }
  return true;
}
bool HoldTheImage(Window& w) {
  auto memory = w.card.eeprom.Memory();
  for (int a = 0; a < 8192; ++a) memory[a] = A::extHex(*w.form)->ByteAt(a >> 8, a & 0xFF);
  return true;
}
void FastExt(benchmark::State& state, bool (*hold)(Window&), bool verify) {
  Measure(
      state, [hold](Window& w) { return hold(w) && w.Ready(); },
      [](Window& w) { return w.form->Engine().Loader().WriteExtEepromFast(); }, false, verify);
}
void FastExtEeprom(benchmark::State& state) { FastExt(state, HoldOtherData, false); }
void FastExtEepromUnchanged(benchmark::State& state) { FastExt(state, HoldTheImage, false); }
void FastExtEepromVerified(benchmark::State& state) { FastExt(state, HoldOtherData, true); }
void FastExtEepromUnchangedVerified(benchmark::State& state) { FastExt(state, HoldTheImage, true); }
void FastProgram(benchmark::State& state, bool verify) {
  Measure(
      state,
      [](Window& w) {
        w.form->Fastprogramming1->setChecked(true);
        return HoldOtherData(w);
      },
      [](Window& w) {
        w.form->progBtn->click();
        return w.form->StatusText() == "Device programmed.";
      },
      false, verify);
}
void FastProgramAll(benchmark::State& state) { FastProgram(state, false); }
void FastProgramAllVerified(benchmark::State& state) { FastProgram(state, true); }

// The same on the modeled USB adapter; the flash read back and verified besides.
bool ProgramClick(Window& w) {
  w.form->progBtn->click();
  return w.form->StatusText() == "Device programmed.";
}
void FullCard_FlashUsb(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.Ready(); },
      [](Window& w) { return w.form->Engine().Link().DoProgFlash(A::flashHex(*w.form)); }, false, false, true);
}
void FullCard_InternalEepromUsb(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.Ready(); },
      [](Window& w) { return w.form->Engine().Link().DoProgInt(A::intHex(*w.form)); }, false, false, true);
}
void FullCard_ExternalEepromUsb(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return w.Ready(); }, [](Window& w) { return w.form->Engine().Loader().WriteExtEeprom(); },
      false, false, true);
}
void FullCard_ProgramUsb(benchmark::State& state) {
  Measure(
      state, [](Window&) { return true; }, ProgramClick, false, false, true);
}
void FullCard_ProgramVerifiedUsb(benchmark::State& state) {
  Measure(
      state, [](Window&) { return true; }, ProgramClick, false, true, true);
}
void FullCard_ProgramDatasheetTimingUsb(benchmark::State& state) {
  Measure(
      state, [](Window&) { return true; }, ProgramClick, true, false, true);
  DatasheetTiming = false;
}
void FastExtEepromUsb(benchmark::State& state) {
  Measure(
      state, [](Window& w) { return HoldOtherData(w) && w.Ready(); },
      [](Window& w) { return w.form->Engine().Loader().WriteExtEepromFast(); }, false, false, true);
}
void FastProgramAllUsb(benchmark::State& state) {
  Measure(
      state,
      [](Window& w) {
        w.form->Fastprogramming1->setChecked(true);
        return HoldOtherData(w);
      },
      ProgramClick, false, false, true);
}
// The flash as Program leaves it, then read back and verified.
bool HoldTheFlash(Window& w) {
  auto& flash = w.card.card.Flash();
  for (size_t a = 0; a < flash.size(); ++a) flash[a] = A::flashHex(*w.form)->ByteAt(int(a >> 8), int(a & 0xFF));
  A::intHex(*w.form)->Clear();
  A::extHex(*w.form)->Clear();
  return true;
}
void ReadFlash(benchmark::State& state, bool usb) {
  Measure(
      state, HoldTheFlash,
      [](Window& w) {
        TCardLink& link = w.form->Engine().Link();
        link.PowerOn();
        return link.Identify() && link.ReadChipId() && link.ReadFlash().size() == 8192;
      },
      false, false, usb);
}
void VerifyFlash(benchmark::State& state, bool usb) {
  Measure(
      state, HoldTheFlash, [](Window& w) { return w.form->Engine().VerifyCard() == CommandResult::kSucceeded; }, false,
      false, usb);
}
void FullCard_ReadFlash(benchmark::State& state) { ReadFlash(state, false); }
void FullCard_ReadFlashUsb(benchmark::State& state) { ReadFlash(state, true); }
void FullCard_VerifyFlash(benchmark::State& state) { VerifyFlash(state, false); }
void FullCard_VerifyFlashUsb(benchmark::State& state) { VerifyFlash(state, true); }

#define FULLCARD(name) BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
FULLCARD(FullCard_Flash);
FULLCARD(FullCard_InternalEeprom);
FULLCARD(FullCard_ExternalEeprom);
FULLCARD(FullCard_LockBits);
FULLCARD(FullCard_Program);
FULLCARD(FullCard_ProgramVerified);
FULLCARD(FastExtEeprom);
FULLCARD(FastExtEepromUnchanged);
FULLCARD(FastExtEepromVerified);
FULLCARD(FastExtEepromUnchangedVerified);
FULLCARD(FastProgramAll);
FULLCARD(FastProgramAllVerified);
FULLCARD(FullCard_ProgramDatasheetTiming);
FULLCARD(FullCard_ReadFlash);
FULLCARD(FullCard_VerifyFlash);
FULLCARD(FullCard_FlashUsb);
FULLCARD(FullCard_InternalEepromUsb);
FULLCARD(FullCard_ExternalEepromUsb);
FULLCARD(FullCard_ProgramUsb);
FULLCARD(FullCard_ProgramVerifiedUsb);
FULLCARD(FastExtEepromUsb);
FULLCARD(FastProgramAllUsb);
FULLCARD(FullCard_ReadFlashUsb);
FULLCARD(FullCard_VerifyFlashUsb);
FULLCARD(FullCard_ProgramDatasheetTimingUsb);

}  // namespace
