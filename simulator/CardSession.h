#pragma once
// A card file's card while a program holds it, for the emulated adapters: the card with its controller
// and 24C64 on its own clock, the file's faults armed on the port that drives it, and the file kept
// locked until the session ends.
#include <cstdint>

#include "Card.h"
#include "CardFile.h"
#include "CardFileLock.h"
#include "Clock.h"
#include "VirtualPort.h"
#include "avr/AvrController.h"
#include "i2c/Eeprom24C64.h"

namespace sim {

class CardSession {
 public:
  // The card of the file `lock` holds, or a new card of `newCardChip` when the file is new; its port at
  // `base`. A file that cannot be read or applied raises (CardFile.h).
  CardSession(CardFileLock lock, Chip newCardChip, uint32_t base);
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  // The card back into its file, which stays locked.
  void Save();

 private:
  struct Loaded {
    CardFileLock lock;
    std::optional<CardFileContents> contents;
  };
  CardSession(Loaded loaded, Chip newCardChip, uint32_t base);
  static Loaded Load(CardFileLock lock);

  CardFileLock lock_;

 public:
  CardFaults faults;
  VirtualClock clock;
  Card card;
  Eeprom24C64 eeprom{clock};
  AvrController cpu{card};
  VirtualPort port;
};

}  // namespace sim
