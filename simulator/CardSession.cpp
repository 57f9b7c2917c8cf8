#include "CardSession.h"

#include <utility>

namespace sim {

CardSession::Loaded CardSession::Load(CardFileLock lock) {
  Loaded loaded{std::move(lock), std::nullopt};
  if (!loaded.lock.IsNew()) loaded.contents = ReadCardFile(loaded.lock);
  return loaded;
}

CardSession::CardSession(CardFileLock lock, Chip newCardChip, uint32_t base)
    : CardSession(Load(std::move(lock)), newCardChip, base) {}

CardSession::CardSession(Loaded loaded, Chip newCardChip, uint32_t base)
    : lock_(std::move(loaded.lock)),
      card(clock, loaded.contents ? loaded.contents->chip : newCardChip),
      port(card, clock, base) {
  card.AttachController(&cpu);
  card.AttachBusDevice(&eeprom);
  if (loaded.contents) {
    try {
      ApplyContents(*loaded.contents, card, &eeprom);
    } catch (...) {
      card.AttachController(nullptr);
      card.AttachBusDevice(nullptr);
      throw;
    }
    faults = loaded.contents->faults;
  }
  if (faults.pullOutAfter) port.PullCardOutAfter(*faults.pullOutAfter);
  if (faults.slipXtal1After) port.SlipXtal1After(*faults.slipXtal1After);
  eeprom.GetFaults().absent = faults.no24c64;
  eeprom.GetFaults().writeProtected = faults.writeProtect24c64;
}

CardSession::~CardSession() {
  card.AttachController(nullptr);
  card.AttachBusDevice(nullptr);
}

void CardSession::Save() { WriteCardFile(lock_, ContentsOf(card, &eeprom, faults)); }

}  // namespace sim
