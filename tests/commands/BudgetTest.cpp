// Card-time and port-access budgets of whole-card programming, the figures bench/fullcard measures: full images
// of pseudo-random bytes on an AT90S8515 with its 24C64, at 1 us per port access on the virtual clock.
#include <string>
#include <vector>

#include "../../bench/fullcard/FullCardImages.h"
#include "CommandsFixture.h"
#include "UsbWire.h"

namespace {

// The budgets, each about 1.5 % above the figure measured beside it (Release and sanitized builds agree: card
// time is virtual), but for the three fast figures that have goals of their own: those are the budgets. A change
// that moves a figure on purpose sets its budget again, here.
struct Budget {
  double seconds;   // card time
  double accesses;  // port accesses, in millions
};
constexpr Budget kExtEepromWrite = {74.7, 74.0};            // measured 73.56 s, 72.90 M
constexpr Budget kProgram = {115.9, 112.5};                 // measured 114.21 s, 110.83 M
constexpr Budget kProgramVerified = {122.0, 118.4};         // measured 120.22 s, 116.64 M
constexpr Budget kProgramDatasheetTiming = {167.0, 163.6};  // measured 164.59 s, 161.21 M
constexpr Budget kFastExtEeprom = {7.30, 7.20};             // goal 7.3 s; measured 7.29 s, 7.09 M
constexpr Budget kFastExtEepromUnchanged = {4.00, 3.85};    // goal 4.0 s; measured 3.99 s, 3.79 M
constexpr Budget kFastExtEepromVerified = {9.09, 8.89};     // measured 8.96 s, 8.76 M
// Verify after programming compares only the pages written again: here, none.
constexpr Budget kFastExtEepromUnchangedVerified = kFastExtEepromUnchanged;
constexpr Budget kFastProgram = {48.0, 45.8};               // goal 48 s; measured 47.23 s, 45.12 M
constexpr Budget kFastProgramVerified = {51.7, 49.5};       // measured 50.91 s, 48.80 M

using Calls = std::vector<ScriptedPrompts::Call>;

enum class Ext { kOtherData, kTheImage };

struct FullCard {
  explicit FullCard(bool verify, bool datasheetTiming = false) {
    rig.form->Verifyafterprogramming1->setChecked(verify);
    rig.Card().SetStrict(datasheetTiming);
    DatasheetTiming = datasheetTiming;
    rig.Flash()->LoadFromLines(fullcard::ImageLines(8192, 1, true));
    rig.Int()->LoadFromLines(fullcard::ImageLines(512, 2, false));
    rig.Ext()->LoadFromLines(fullcard::ImageLines(8192, 3, false));
  }
  ~FullCard() { DatasheetTiming = false; }

  // What the 24C64 holds before the run: pseudo-random data of its own (every page differs), or the image.
  void Hold(Ext what) {
    uint32_t state = 7;
    auto memory = rig.Eeprom().Memory();
    for (int a = 0; a < 8192; ++a) {
      state = state * 1664525 + 1013904223;
      memory[a] = what == Ext::kTheImage ? rig.Ext()->ByteAt(a >> 8, a & 0xFF) : uint8_t(state >> 24);
    }
  }
  // The card powered, identified and erased, as Program leaves it before each memory.
  void Ready() {
    TCardLink& link = rig.form->Engine().Link();
    link.PowerOn();
    ASSERT_TRUE(link.Identify() && link.ReadChipId() && link.ChipErase());
  }
  void Program() {
    rig.Program();
    EXPECT_EQ(rig.form->StatusText(), "Device programmed.");
  }

  // Runs `work` and checks what it took against the budget.
  template <typename Work>
  void Within(const Budget& budget, Work work) {
    const uint64_t accesses = rig.slot.port.Accesses();
    const uint64_t micros = rig.slot.clock.Peek();
    work();
    EXPECT_EQ(rig.Prompted().calls, Calls{});
    EXPECT_LE(double(rig.slot.clock.Peek() - micros) / 1e6, budget.seconds);
    EXPECT_LE(double(rig.slot.port.Accesses() - accesses) / 1e6, budget.accesses);
  }

  Rig rig;
};

TEST(Budget, ExternalEepromWrite) {
  FullCard card(false);
  card.Ready();
  card.Within(kExtEepromWrite, [&] { EXPECT_TRUE(card.rig.form->Engine().Loader().WriteExtEeprom()); });
}

TEST(Budget, Program) {
  FullCard card(false);
  card.Within(kProgram, [&] { card.Program(); });
}

// Verify after programming, the window's default: the external EEPROM through the fast loader's page compares.
TEST(Budget, ProgramVerified) {
  FullCard card(true);
  card.Within(kProgramVerified, [&] { card.Program(); });
}

TEST(Budget, ProgramDatasheetTiming) {
  FullCard card(false, true);
  card.Within(kProgramDatasheetTiming, [&] { card.Program(); });
}

TEST(Budget, FastExternalEeprom) {
  const struct {
    const char* name;
    Ext held;
    bool verify;
    Budget budget;
  } cases[] = {
      {"every page differs", Ext::kOtherData, false, kFastExtEeprom},
      {"the image held already", Ext::kTheImage, false, kFastExtEepromUnchanged},
      {"every page differs, verified", Ext::kOtherData, true, kFastExtEepromVerified},
      {"the image held already, verified", Ext::kTheImage, true, kFastExtEepromUnchangedVerified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FullCard card(c.verify);
    card.Hold(c.held);
    card.Ready();
    card.Within(c.budget, [&] { EXPECT_TRUE(card.rig.form->Engine().Loader().WriteExtEepromFast()); });
  }
}

TEST(Budget, FastProgram) {
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify on" : "verify off");
    FullCard card(verify);
    card.rig.form->Fastprogramming1->setChecked(true);
    card.Hold(Ext::kOtherData);
    card.Within(verify ? kFastProgramVerified : kFastProgram, [&] { card.Program(); });
  }
}

// The same on a modeled USB bit-bang adapter: 1 us a pin byte, 1 ms a round trip, the card's time all its
// own. Program no slower than the parallel port's at 1 us per access (kProgram's measured 114.21 s), the fast
// path within 1.2 times its parallel time (47.23 s), the flash read and verified in under 2 s each. Budgets
// as above: about 1.5 % over the figure measured beside each, or the goal where it is lower.
struct UsbBudget {
  double seconds;
  double roundTrips;
};
constexpr UsbBudget kUsbProgram = {114.21, 1090};   // measured 107.69 s, 1073 round trips
constexpr UsbBudget kUsbFastProgram = {56.7, 586};  // measured 47.95 s, 577
constexpr UsbBudget kUsbReadFlash = {2.0, 35};      // measured 1.92 s, 34
constexpr UsbBudget kUsbVerifyFlash = {2.0, 35};    // measured 1.92 s, 34
// The parallel port's 164.59 s; measured 157.34 s, 1073.
constexpr UsbBudget kUsbProgramDatasheetTiming = {164.59, 1090};

struct UsbCard : FullCard {
  explicit UsbCard(bool verify, bool datasheetTiming = false) : FullCard(verify, datasheetTiming) {
    rig.form->Engine().Link().UseWire(&wire);
  }
  ~UsbCard() { rig.form->Engine().Link().UseWire(nullptr); }
  template <typename Work>
  void Within(const UsbBudget& budget, Work work) {
    const uint64_t trips = wire.roundTrips;
    const uint64_t micros = rig.slot.clock.Peek();
    work();
    EXPECT_EQ(rig.Prompted().calls, Calls{});
    const double seconds = double(rig.slot.clock.Peek() - micros) / 1e6;
    EXPECT_LE(seconds, budget.seconds);
    EXPECT_LE(double(wire.roundTrips - trips), budget.roundTrips);
  }
  UsbWire wire{rig.form->Engine().Link(), rig.slot.clock, rig.slot.port};
};

TEST(UsbBudget, Program) {
  UsbCard card(false);
  card.Within(kUsbProgram, [&] { card.Program(); });
}

// A strict card at its slowest write times: the writers hold the slowest wait from the start.
TEST(UsbBudget, ProgramDatasheetTiming) {
  UsbCard card(false, true);
  card.Within(kUsbProgramDatasheetTiming, [&] { card.Program(); });
}

TEST(UsbBudget, FastProgram) {
  UsbCard card(false);
  card.rig.form->Fastprogramming1->setChecked(true);
  card.Hold(Ext::kOtherData);
  card.Within(kUsbFastProgram, [&] { card.Program(); });
}

TEST(UsbBudget, ReadAndVerifyTheFlash) {
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "read");
    UsbCard card(false);
    card.rig.Card().Flash() = std::vector<uint8_t>(8192, 0);
    for (int a = 0; a < 8192; ++a) card.rig.Card().Flash()[size_t(a)] = card.rig.Flash()->ByteAt(a >> 8, a & 0xFF);
    card.rig.Int()->Clear();
    card.rig.Ext()->Clear();
    const std::string file = card.rig.Path("flash.hex");
    card.Within(verify ? kUsbVerifyFlash : kUsbReadFlash, [&] {
      EXPECT_EQ(verify ? card.rig.form->Engine().VerifyCard() : card.rig.form->Engine().ReadCard({file, {}, {}}),
                CommandResult::kSucceeded);
    });
  }
}

}  // namespace
