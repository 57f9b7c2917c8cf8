#include "CardFile.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

constexpr const char* kHeader = "Tamrick simulated card 1";
constexpr size_t kBytesPerLine = 32;
constexpr size_t kMaxBusBytes = 8192;

void WriteMemory(std::ostream& out, const char* name, const std::vector<uint8_t>& bytes) {
  out << name << ' ' << bytes.size() << '\n';
  char hex[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    out << hex << ((i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == bytes.size()) ? "\n" : "");
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

size_t FlashBytes(Chip chip) { return chip == Chip::kAt90s4414 ? 4096 : 8192; }
size_t EepromBytes(Chip chip) { return chip == Chip::kAt90s4414 ? 256 : 512; }

// Reads line by line with a bound on each line and on the whole, so nothing that is not a card file (a huge
// file, /dev/zero, a pipe that never ends) is read further than a card file could reach.
class LineReader {
 public:
  LineReader(std::istream& in, const std::string& name) : in_(in), name_(name) {}

  // False at the end of the input.
  bool Next(std::string& line) {
    line.clear();
    char c;
    bool any = false;
    while (in_.get(c)) {
      any = true;
      if (++total_ > kMaxCardFileBytes)
        Fail(number_ + 1, "the file is larger than any card's contents could need (over " +
                              std::to_string(kMaxCardFileBytes) + " bytes)");
      if (c == '\n') break;
      if (line.size() == kMaxCardFileLine) Fail(number_ + 1, "the line is longer than " +
                                                                 std::to_string(kMaxCardFileLine) + " characters");
      line.push_back(c);
    }
    if (!any) return false;
    ++number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    last_ = line;
    return true;
  }

  // The next line, which must exist.
  std::string Expect(const char* what) {
    std::string line;
    if (!Next(line)) Fail(number_ + 1, std::string("the file ends where ") + what + " should be");
    return line;
  }

  // A control character (a NUL above all) would cut the message short or garble the terminal: it is
  // shown as \xNN, and the whole line is shown with it, since the part a message quotes may not hold it.
  [[noreturn]] void Fail(size_t number, const std::string& what) const {
    std::string message = name_ + ": line " + std::to_string(number) + ": " + Visible(what);
    if (number == number_ && std::any_of(last_.begin(), last_.end(), IsControl))
      message += " (the line: \"" + Visible(last_) + "\")";
    throw std::runtime_error(message);
  }
  [[noreturn]] void Fail(const std::string& what) const { Fail(number_, what); }

 private:
  std::istream& in_;
  const std::string& name_;
  size_t number_ = 0;
  size_t total_ = 0;
  std::string last_;  // line number_

  static bool IsControl(char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
  static std::string Visible(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (!IsControl(c)) {
        out += c;
        continue;
      }
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
      out += escaped;
    }
    return out;
  }
};

// "<key> <value>" with exactly one space; returns the value.
bool Field(const std::string& line, const std::string& key, std::string& value) {
  if (line.size() <= key.size() + 1 || line.compare(0, key.size(), key) != 0 || line[key.size()] != ' ')
    return false;
  value = line.substr(key.size() + 1);
  return true;
}

// A decimal count without sign, leading zeros or white space.
std::optional<uint64_t> Count(const std::string& text) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

std::vector<uint8_t> ReadMemory(LineReader& lines, const std::string& header, const char* name, size_t minSize,
                                size_t maxSize) {
  std::string value;
  if (!Field(header, name, value)) lines.Fail(std::string("expected \"") + name + " <size>\", found \"" + header + "\"");
  const std::optional<uint64_t> size = Count(value);
  if (!size || *size < minSize || *size > maxSize) {
    lines.Fail(std::string(name) + " size " + value + ", expected " +
               (minSize == maxSize ? std::to_string(maxSize) : "1 to " + std::to_string(maxSize)));
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(*size);
  while (bytes.size() < *size) {
    const std::string line = lines.Expect((std::string("the rest of the ") + name + " bytes").c_str());
    const size_t count = std::min(kBytesPerLine, size_t(*size) - bytes.size());
    if (line.size() != count * 2)
      lines.Fail(std::string(name) + " data: expected " + std::to_string(count * 2) + " hexadecimal digits, found " +
                 std::to_string(line.size()) + " characters");
    for (size_t i = 0; i < line.size(); i += 2) {
      const int high = HexDigit(line[i]), low = HexDigit(line[i + 1]);
      if (high < 0 || low < 0) lines.Fail(std::string(name) + " data: \"" + line.substr(i, 2) + "\" is not a hexadecimal byte");
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
  }
  return bytes;
}

void ReadFault(LineReader& lines, const std::string& line, CardFaults& faults) {
  std::string value;
  if (Field(line, "fault pull-out-after", value)) {
    if (faults.pullOutAfter) lines.Fail("the fault \"pull-out-after\" is repeated");
    faults.pullOutAfter = Count(value);
    if (!faults.pullOutAfter) lines.Fail("pull-out-after needs a count of port accesses, found \"" + value + "\"");
  } else if (Field(line, "fault slip-xtal1-after", value)) {
    if (faults.slipXtal1After) lines.Fail("the fault \"slip-xtal1-after\" is repeated");
    faults.slipXtal1After = Count(value);
    if (!faults.slipXtal1After) lines.Fail("slip-xtal1-after needs a count of XTAL1 pulses, found \"" + value + "\"");
  } else if (line == "fault no-24c64") {
    if (faults.no24c64) lines.Fail("the fault \"no-24c64\" is repeated");
    faults.no24c64 = true;
  } else if (line == "fault 24c64-write-protect") {
    if (faults.writeProtect24c64) lines.Fail("the fault \"24c64-write-protect\" is repeated");
    faults.writeProtect24c64 = true;
  } else {
    lines.Fail("unknown fault \"" + line.substr(6) + "\"");
  }
}

}  // namespace

CardFileContents BlankCardFile(Chip chip) {
  CardFileContents contents;
  contents.chip = chip;
  contents.flash.assign(FlashBytes(chip), 0xFF);
  contents.eeprom.assign(EepromBytes(chip), 0xFF);
  contents.bus.assign(kMaxBusBytes, 0xFF);
  return contents;
}

CardFileContents ReadCardFile(std::istream& in, const std::string& name) {
  LineReader lines(in, name);
  CardFileContents contents;
  std::string line, value;
  if (!lines.Next(line)) lines.Fail(1, "the file is empty");
  if (line != kHeader) lines.Fail("not a card file (its first line must be \"" + std::string(kHeader) + "\")");

  line = lines.Expect("the chip line");
  if (!Field(line, "chip", value)) lines.Fail("expected the chip line \"chip <AT90S8515|AT90S4414>\", found \"" + line + "\"");
  if (value == ChipName(Chip::kAt90s8515))
    contents.chip = Chip::kAt90s8515;
  else if (value == ChipName(Chip::kAt90s4414))
    contents.chip = Chip::kAt90s4414;
  else
    lines.Fail("unknown chip \"" + value + "\"");

  line = lines.Expect("the lock line");
  if (!Field(line, "lock", value)) lines.Fail("expected \"lock <bits>\", found \"" + line + "\"");
  if (value.size() != 2 || HexDigit(value[0]) < 0 || HexDigit(value[1]) < 0 ||
      (HexDigit(value[0]) << 4 | HexDigit(value[1])) & ~Card::kUnlocked)
    lines.Fail("lock bits \"" + value + "\": expected 06, 04, 02 or 00");
  contents.lock = static_cast<uint8_t>(HexDigit(value[1]));

  const size_t flashBytes = FlashBytes(contents.chip), eepromBytes = EepromBytes(contents.chip);
  contents.flash = ReadMemory(lines, lines.Expect("the flash section"), "flash", flashBytes, flashBytes);
  contents.eeprom = ReadMemory(lines, lines.Expect("the eeprom section"), "eeprom", eepromBytes, eepromBytes);

  line = lines.Expect("the end line");
  if (line.starts_with("bus ")) {
    contents.bus = ReadMemory(lines, line, "bus", 1, kMaxBusBytes);
    line = lines.Expect("the end line");
  }
  while (line.starts_with("fault ")) {
    ReadFault(lines, line, contents.faults);
    line = lines.Expect("the end line");
  }
  if (line == "timing strict") {
    contents.strict = true;
    line = lines.Expect("the end line");
  }
  if (line == "clock own-oscillator") {
    contents.ownOscillator = true;
    line = lines.Expect("the end line");
  }
  if (line != "end") lines.Fail("expected \"end\", found \"" + line + "\"");
  if (lines.Next(line)) lines.Fail("something follows the end line");
  return contents;
}

CardFileContents ReadCardFile(const std::string& path) {
  std::istringstream in(ReadCardFileBytes(path));
  return ReadCardFile(in, path);
}

CardFileContents ReadCardFile(const CardFileLock& lock) {
  std::istringstream in(ReadCardFileBytes(lock));
  return ReadCardFile(in, lock.Path());
}

void WriteCardFile(std::ostream& out, const CardFileContents& contents) {
  char lock[3];
  std::snprintf(lock, sizeof lock, "%02X", contents.lock);
  out << kHeader << '\n' << "chip " << ChipName(contents.chip) << '\n' << "lock " << lock << '\n';
  WriteMemory(out, "flash", contents.flash);
  WriteMemory(out, "eeprom", contents.eeprom);
  if (!contents.bus.empty()) WriteMemory(out, "bus", contents.bus);
  if (contents.faults.pullOutAfter) out << "fault pull-out-after " << *contents.faults.pullOutAfter << '\n';
  if (contents.faults.slipXtal1After) out << "fault slip-xtal1-after " << *contents.faults.slipXtal1After << '\n';
  if (contents.faults.no24c64) out << "fault no-24c64\n";
  if (contents.faults.writeProtect24c64) out << "fault 24c64-write-protect\n";
  if (contents.strict) out << "timing strict\n";
  if (contents.ownOscillator) out << "clock own-oscillator\n";
  out << "end\n";
}

namespace {

std::string Text(const CardFileContents& contents) {
  std::ostringstream out;
  WriteCardFile(out, contents);
  return out.str();
}

}  // namespace

void WriteCardFile(const std::string& path, const CardFileContents& contents) {
  ReplaceCardFileBytes(path, Text(contents), nullptr);
}

void WriteCardFile(CardFileLock& lock, const CardFileContents& contents) {
  ReplaceCardFileBytes(lock.Path(), Text(contents), &lock);
}

CardFileContents ContentsOf(Card& card, BusDevice* bus, const CardFaults& faults) {
  CardFileContents contents;
  contents.chip = card.GetChip();
  contents.lock = card.LockBits();
  contents.flash = card.Flash();
  contents.eeprom = card.Eeprom();
  if (bus) {
    const std::span<uint8_t> memory = bus->Memory();
    contents.bus.assign(memory.begin(), memory.end());
  }
  contents.faults = faults;
  contents.strict = card.Strict();
  contents.ownOscillator = card.GetClockMode() == ClockMode::kOwnOscillator;
  return contents;
}

void ApplyContents(const CardFileContents& contents, Card& card, BusDevice* bus) {
  if (contents.chip != card.GetChip())
    throw std::runtime_error(std::string("the card file holds an ") + ChipName(contents.chip) + ", this card is an " +
                             ChipName(card.GetChip()));
  if (contents.flash.size() != card.Flash().size() || contents.eeprom.size() != card.Eeprom().size())
    throw std::runtime_error("the card file's memories do not fit the card");
  const size_t busSize = bus ? bus->Memory().size() : 0;
  if (!contents.bus.empty() && contents.bus.size() != busSize) {
    throw std::runtime_error(busSize == 0 ? "the card file holds a bus device's memory, this card has none"
                                          : "the card file's bus memory has " + std::to_string(contents.bus.size()) +
                                                " bytes, the card's device " + std::to_string(busSize));
  }
  // Only a change of the setting resets the timing, so a timing set on the card stays.
  if (card.Strict() != contents.strict) card.SetStrict(contents.strict);
  // Likewise an oscillator's frequency set on the card.
  if ((card.GetClockMode() == ClockMode::kOwnOscillator) != contents.ownOscillator)
    card.SetClockMode(contents.ownOscillator ? ClockMode::kOwnOscillator : ClockMode::kXtal1Pulses);
  card.SetLockBits(contents.lock);
  // In place: a running controller holds on to the flash.
  std::copy(contents.flash.begin(), contents.flash.end(), card.Flash().begin());
  std::copy(contents.eeprom.begin(), contents.eeprom.end(), card.Eeprom().begin());
  if (!contents.bus.empty()) std::copy(contents.bus.begin(), contents.bus.end(), bus->Memory().begin());
}

// The card's own load and save: the memories and lock bits, without faults.

void Card::Save(std::ostream& out) { WriteCardFile(out, ContentsOf(*this, bus_)); }

void Card::Load(std::istream& in) {
  const CardFileContents contents = ReadCardFile(in, "card file");
  ApplyContents(contents, *this, bus_);
  pending_ = {};
}

void Card::Save(const std::string& path) { WriteCardFile(path, ContentsOf(*this, bus_)); }

void Card::Load(const std::string& path) {
  const CardFileContents contents = ReadCardFile(path);
  ApplyContents(contents, *this, bus_);
  pending_ = {};
}

}  // namespace sim
