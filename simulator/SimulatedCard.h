#pragma once
#include "Card.h"
#include "Clock.h"
#include "VirtualPort.h"
#include "avr/AvrController.h"
#include "i2c/Eeprom24C64.h"

// The card of a "-SIM" run: a fresh AT90S8515 with its 24C64 and its running controller, kept
// in memory for the run, on the simulated programmer's port. The program waits on the same
// virtual clock the card runs on, so the whole run is in the card's time.
struct SimulatedCard {
  // The program's own "-SIM" run takes the AT90S8515; tests also try the AT90S4414.
  explicit SimulatedCard(sim::Chip chip = sim::Chip::kAt90s8515) : card{clock, chip} {
    card.AttachController(&cpu);
    card.AttachBusDevice(&eeprom);
  }
  ~SimulatedCard() {
    card.AttachController(nullptr);
    card.AttachBusDevice(nullptr);
  }
  SimulatedCard(const SimulatedCard&) = delete;
  SimulatedCard& operator=(const SimulatedCard&) = delete;

  VirtualClock clock;
  sim::Card card;
  sim::Eeprom24C64 eeprom{clock};
  sim::AvrController cpu{card};
  sim::VirtualPort port{card, clock};
};
