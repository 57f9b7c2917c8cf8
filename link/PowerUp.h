#pragma once
// The power-up's timing, each after the datasheet figure it honours (AT90S4414/8515 datasheet,
// Serial Programming Algorithm, step 1 and 2, and the Power-on Reset).
namespace power_up {

// The supply held at 0 before it comes on: VCC falls below VPOT (the power-on reset's threshold,
// falling), without which the next power-up gets no power-on reset; also the time a card that sat
// on whatever the port held before this program wrote it gets to go dark.
inline constexpr int kVccBelowVpotMs = 100;
// Power is applied while RESET and SCK are 0: the supply rises through the port's pins into the
// card's decoupling, and RESET stays low until it has. The datasheet gives no figure for the rise;
// avrdude waits 100 ms here, a few mA into a few µF take well under 20.
inline constexpr int kVccRiseMs = 20;
// Then RESET gets a positive pulse of at least two XTAL1 cycles.
inline constexpr int kResetHighXtal1Cycles = 2;
// At least 20 ms from RESET low to Programming Enable.
inline constexpr int kProgrammingEnableWaitMs = 20;

}  // namespace power_up
