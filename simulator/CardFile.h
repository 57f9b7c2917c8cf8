#pragma once
// The card file: a simulated card's non-volatile state, and the faults it carries from run to run, as one text
// file. Its lines, in this order, each ending in a line feed (a carriage return before it is allowed):
//
//   Tamrick simulated card 1
//   chip AT90S8515                the chip (AT90S8515 or AT90S4414)
//   lock 06                       the lock bits as the Write Lock Bits byte holds them: 06, 04, 02 or 00
//   flash 8192                    the flash's size, then its bytes in hexadecimal, 32 to a line
//   eeprom 512                    the internal EEPROM, the same way
//   bus 8192                      optional: the memory of the device on the card's bus (the 24C64)
//   fault pull-out-after N        optional: the card leaves the slot after N port accesses of a run
//                                 (0: an empty slot)
//   fault slip-xtal1-after N      optional: the card misses the XTAL1 pulse that follows the first N of a
//                                 run, and runs a cycle behind the PC from then on
//   fault no-24c64                optional: nothing answers on the card's bus
//   fault 24c64-write-protect     optional: the 24C64's WP pin is high; it takes writes and keeps nothing
//   timing strict                 optional: the card takes only what the datasheet allows, and writes at
//                                 the datasheet's slowest (Card::SetStrict)
//   clock own-oscillator          optional: the card has its own oscillator and ignores XTAL1
//                                 (ClockMode::kOwnOscillator), for programmers that make no clock
//   end
//
// Anything else, a section missing, repeated or out of order, or anything after "end", is an error that names
// the file and the line.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "Card.h"
#include "CardFileLock.h"

namespace sim {

struct CardFaults {
  std::optional<uint64_t> pullOutAfter;    // port accesses of a run before the card leaves the slot
  std::optional<uint64_t> slipXtal1After;  // XTAL1 pulses of a run before the one the card misses
  bool no24c64 = false;
  bool writeProtect24c64 = false;
  friend bool operator==(const CardFaults&, const CardFaults&) = default;
};

struct CardFileContents {
  Chip chip = Chip::kAt90s8515;
  uint8_t lock = Card::kUnlocked;
  std::vector<uint8_t> flash;
  std::vector<uint8_t> eeprom;
  std::vector<uint8_t> bus;  // empty: no bus section
  CardFaults faults;
  bool strict = false;
  bool ownOscillator = false;
  friend bool operator==(const CardFileContents&, const CardFileContents&) = default;
};

// Larger than the largest card file (an AT90S8515 with a 24C64 and every fault), far smaller than anything
// that is not one.
inline constexpr size_t kMaxCardFileBytes = 64 * 1024;
inline constexpr size_t kMaxCardFileLine = 128;

// A fresh card of this chip: erased memories, no lock bits, a 24C64 of erased bytes, no faults.
CardFileContents BlankCardFile(Chip chip);

// `name` goes into the error texts. Errors raise std::runtime_error.
CardFileContents ReadCardFile(std::istream& in, const std::string& name);
// A file larger than kMaxCardFileBytes is refused before it is read, anything but a regular file before it
// is opened.
CardFileContents ReadCardFile(const std::string& path);
// The file the lock holds (on a new card, IsNew(), there is nothing to read).
CardFileContents ReadCardFile(const CardFileLock& lock);
void WriteCardFile(std::ostream& out, const CardFileContents& contents);
// Through a temporary file beside it and a rename, so the file is either the old one or the new one
// (CardFileLock.h: links, modes and what is refused).
void WriteCardFile(const std::string& path, const CardFileContents& contents);
// The file the lock holds; the lock goes on to the new file, so no other run gets in between.
void WriteCardFile(CardFileLock& lock, const CardFileContents& contents);

// The card's state, strict setting and clock (and its bus device's memory, when one is given) with the given
// faults.
CardFileContents ContentsOf(Card& card, BusDevice* bus, const CardFaults& faults = {});
// Puts the file's memories, lock bits, strict setting and clock into the card; a file for another chip, or a bus
// memory that the device does not match, raises and changes nothing.
void ApplyContents(const CardFileContents& contents, Card& card, BusDevice* bus);

}  // namespace sim
