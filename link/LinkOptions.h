#pragma once
// Process-wide options, set by the process entry before the engine exists (DatasheetTiming also by
// the window's System item, between commands).
extern bool PulseClock;    // generate the card clock on XTAL1; "-NOCLK" clears it
extern bool LogBytes;      // write the byte log; "-LOGBYTE" sets it
extern bool UseSimulator;  // talk to the simulated card instead of a parallel port; "-SIM" sets it
// 3 XTAL1 pulses per SCK phase and per RESET pulse, as the controller's datasheet asks, for a card
// that does not answer the single pulses; "-SLOWCLK" sets it. Without it, a command whose card
// answers only that timing keeps it to its end (TCardLink::Identify).
extern bool DatasheetTiming;
