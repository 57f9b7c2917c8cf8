// Flash and internal EEPROM writers: one byte per instruction, each confirmed by reading it back.
#include <algorithm>
#include <string>
#include <vector>

#include "CardLink.h"
#include "Hex.h"
#include "HexFileUnit.h"

namespace {

constexpr int kMaxPolls = 5000;
// Values the card's data polling cannot confirm (they read like a write still under way): written
// blind and given the longest write time.
constexpr int kBlindWriteMs = 40;

bool BlindEepromValue(uint8_t value) { return value == 0x7F || value == 0x80; }
bool BlindValue(bool flash, uint8_t value) { return flash ? value == 0x7F : BlindEepromValue(value); }

// On a wire whose every look is a round trip, the read-backs of this many bytes share one.
constexpr size_t kHeldBatch = 256;

}  // namespace

uint64_t TCardLink::WriteWaitMicros(bool slowest) const {
  // The datasheet's wait after a flash or EEPROM byte write (tWD_FLASH, tWD_EEPROM) at 5 V, and at
  // its slowest (a low supply): AT90S8515 4 and 9 ms, AT90S4414 9 and 20 ms (avrdude.conf's
  // min_write_delay and max_write_delay for the parts).
  if (ProcessorIndex == 1) return slowest ? 20000 : 9000;
  return slowest ? 9000 : 4000;
}

int TCardLink::WriteHeld(const std::vector<HeldByte>& bytes, bool flash, int& checked) {
  std::vector<uint32_t> slots(bytes.size(), 0);
  size_t next = 0;     // the first byte not yet written, or to be written again
  size_t counted = 0;  // bytes counted in Written
  while (next < bytes.size()) {
    const bool slowest = DatasheetTiming || slowedForCommand_ || slowWrites_;
    const uint64_t wait = WriteWaitMicros(slowest);
    // Until a byte has read back after this wait, one byte a round trip: a slow card costs one byte, not a page.
    const size_t end = std::min(bytes.size(), next + (heldWritesChecked_ ? kHeldBatch : 1));
    for (size_t i = next; i < end; ++i) {
      const HeldByte& b = bytes[i];
      const uint32_t address = uint32_t(b.page * (flash ? FlashPageSize : IntPageSize) + b.offset);
      const uint8_t hi = flash ? uint8_t(address >> 9) : uint8_t(b.page);
      const uint8_t lo = flash ? uint8_t(address >> 1) : uint8_t(b.offset);
      SendByte(flash ? ((address & 1) ? 0x48 : 0x40) : 0xC0);
      SendByte(hi);
      SendByte(lo);
      SendByte(b.value);
      if (i >= counted) {
        ++(flash ? Written.flash : Written.intEeprom);
        counted = i + 1;
      }
      if (BlindValue(flash, b.value)) {
        Delay(kBlindWriteMs);
        continue;
      }
      wire_->Hold(wait);
      SendByte(flash ? ((address & 1) ? 0x28 : 0x20) : 0xA0);
      SendByte(hi);
      SendByte(lo);
      slots[i] = 0;
      ReadByteInto(slots[i]);
      ProcessMessages();
    }
    wire_->Flush();
    size_t failed = end;
    for (size_t i = next; i < end && failed == end; ++i) {
      if (BlindValue(flash, bytes[i].value)) continue;
      LogByte("ReadByte", uint8_t(slots[i]));
      if (uint8_t(slots[i]) == bytes[i].value)
        ++checked;
      else
        failed = i;
    }
    if (failed == end) {
      heldWritesChecked_ = true;
      next = end;
      continue;
    }
    if (slowest) {
      const HeldByte& b = bytes[failed];
      Detail(DetailLevel::kSteps, std::string(flash ? "flash" : "internal eeprom") + " byte " +
                                      Hex4(uint32_t(b.page * (flash ? FlashPageSize : IntPageSize) + b.offset)) +
                                      " did not read back as " + Hex2(b.value));
      return int(failed);
    }
    // Every byte after it went to a card still busy: from the first that did not read back, again with the
    // slowest wait, once the write under way has ended.
    Detail(DetailLevel::kSteps, std::string(flash ? "flash" : "internal eeprom") +
                                    ": a byte did not read back after the datasheet's wait; the slowest from here on");
    slowWrites_ = true;
    heldWritesChecked_ = false;
    wire_->Hold(WriteWaitMicros(true));
    next = failed;
  }
  return -1;
}

bool TCardLink::DoProgFlash(THexFile* image) {
  bool ok = true;
  ProgressBar& flashBar = BarOf(Bar::kFlash);
  flashBar.SetMaximum(FlashPages);
  flashBar.SetValue(0);
  // The writer also puts the card loader into the flash.
  const char* what = image == flashHex ? "flash" : "card loader";
  int64_t written = 0;
  uint16_t word = 0;
  for (int page = 0; page < FlashPages && ok; ++page) {
    const int64_t before = written;
    if (!AnswersAtOnce()) {
      std::vector<HeldByte> bytes;
      for (int offset = 0; offset < FlashPageSize; ++offset)
        if (const uint8_t b = image->ByteAt(page, offset); b != 0xFF) bytes.push_back({page, offset, b});
      int checked = 0;
      const int failed = WriteHeld(bytes, true, checked);
      written += failed < 0 ? int64_t(bytes.size()) : failed;
      ok = failed < 0;
    }
    for (int offset = 0; offset < FlashPageSize && ok && AnswersAtOnce(); ++offset) {
      const uint8_t b = image->ByteAt(page, offset);
      const uint8_t hi = word >> 8;
      const uint8_t lo = word & 0xFF;
      uint8_t write = 0x40;
      uint8_t read = 0x20;
      if (offset % 2 != 0) {
        write = 0x48;
        read = 0x28;
        ++word;
      }
      if (b != 0xFF) {
        SendByte(write);
        SendByte(hi);
        SendByte(lo);
        SendByte(b);
        ++written;
        ++Written.flash;
        if (b == 0x7F) {
          Delay(kBlindWriteMs);
        } else {
          uint8_t r = 0;
          for (int poll = 0; poll < kMaxPolls; ++poll) {
            SendByte(read);
            SendByte(hi);
            SendByte(lo);
            r = ReadByte();
            if (r == b) break;
            Delay(0);
            ProcessMessages();
          }
          if (r != b) {
            ok = false;
            Detail(DetailLevel::kSteps, std::string(what) + " byte " + Hex4(uint32_t(page * FlashPageSize + offset)) +
                                            " did not read back as " + Hex2(b));
            Trace("DoProgFlash",
                  "Timeout at 0x" + Hex2(hi) + ":0x" + Hex2(lo) + "Byte: 0x" + Hex2(b) + "  Reply: 0x" + Hex2(r));
          }
        }
      }
      ProcessMessages();
    }
    if (ok && Follows(DetailLevel::kPages))
      Detail(DetailLevel::kPages, std::string(what) + " page " + Hex2(page) + " (" +
                                      Hex4(uint32_t(page * FlashPageSize)) + "): " + std::to_string(written - before) +
                                      " bytes written, " + std::to_string(FlashPageSize - (written - before)) +
                                      " FF bytes skipped");
    flashBar.SetValue(flashBar.Value() + 1);
  }
  if (ok && Follows(DetailLevel::kSteps))
    Detail(DetailLevel::kSteps, std::string(what) + ": " + std::to_string(written) + " bytes written, " +
                                    std::to_string(int64_t(FlashPages) * FlashPageSize - written) +
                                    " FF bytes skipped (erased already)");
  if (!ok) {
    Trace("DoProgFlash", "Error programming device.");
    Prompts().Beep();
    Prompts().Error("Error programming device.");
  }
  return ok;
}

bool TCardLink::WriteEepromByte(int page, int offset, uint8_t value) {
  SendByte(0xC0);
  SendByte(page);
  SendByte(offset);
  SendByte(value);
  ++Written.intEeprom;
  if (BlindEepromValue(value)) {
    Delay(kBlindWriteMs);
    return true;
  }
  uint8_t r = 0;
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    SendByte(0xA0);
    SendByte(page);
    SendByte(offset);
    r = ReadByte();
    if (r == value) break;
    Delay(0);
    ProcessMessages();
  }
  if (r != value)
    Detail(DetailLevel::kSteps, "internal eeprom byte " + Hex4(uint32_t(page * IntPageSize + offset)) +
                                    " did not read back as " + Hex2(value));
  return r == value;
}

bool TCardLink::DoProgInt(THexFile* image) {
  bool ok = true;
  int confirmed = 0;  // bytes whose polls read them back
  ProgressBar& intBar = BarOf(Bar::kInt);
  intBar.SetMaximum(IntPages);
  for (int page = 0; page < IntPages && ok; ++page) {
    if (!AnswersAtOnce()) {
      std::vector<HeldByte> bytes;
      for (int offset = 0; offset < IntPageSize; ++offset) bytes.push_back({page, offset, image->ByteAt(page, offset)});
      ok = WriteHeld(bytes, false, confirmed) < 0;
    }
    for (int offset = 0; offset < IntPageSize && ok && AnswersAtOnce(); ++offset) {
      const uint8_t value = image->ByteAt(page, offset);
      ok = WriteEepromByte(page, offset, value);
      confirmed += ok && !BlindEepromValue(value);
      ProcessMessages();
    }
    if (ok && Follows(DetailLevel::kPages))
      Detail(DetailLevel::kPages,
             "internal eeprom page " + Hex2(page) + ": " + std::to_string(IntPageSize) + " bytes written");
    intBar.SetValue(intBar.Value() + 1);
  }
  if (ok && Follows(DetailLevel::kSteps))
    Detail(DetailLevel::kSteps,
           "internal eeprom: " + std::to_string(int64_t(IntPages) * IntPageSize) + " bytes written, FF included");
  if (!ok) ReportIntFailure("DoProgInt", confirmed == 0);
  return ok;
}

bool TCardLink::RestoreIntEeprom(const std::vector<uint8_t>& bytes) {
  const int64_t counted = Written.intEeprom;
  int written = 0;
  bool ok = true;
  if (!AnswersAtOnce()) {
    std::vector<HeldByte> held;
    for (size_t address = 0; address < bytes.size(); ++address)
      if (bytes[address] != 0xFF)
        held.push_back({int(address / size_t(IntPageSize)), int(address % size_t(IntPageSize)), bytes[address]});
    int checked = 0;
    ok = WriteHeld(held, false, checked) < 0;
    written = int(held.size());
  }
  for (size_t address = 0; address < bytes.size() && ok && AnswersAtOnce(); ++address) {
    if (bytes[address] == 0xFF) continue;  // what the erase left
    ok = WriteEepromByte(int(address / size_t(IntPageSize)), int(address % size_t(IntPageSize)), bytes[address]);
    ++written;
    ProcessMessages();
  }
  Written.intEeprom = counted;
  if (!ok) {
    ReportIntFailure("RestoreIntEeprom", false);
    return false;
  }
  Detail(DetailLevel::kSteps,
         "internal eeprom: " + std::to_string(written) + " bytes written back as they were before the chip erase");
  return true;
}

void TCardLink::ReportIntFailure(const char* writer, bool noneTook) {
  Trace(writer, "Error programming device.");
  Prompts().Beep();
  // With lock bit 1 programmed the card reads as ever but ignores every write (AT90S4414/8515
  // datasheet, Memory Lock Bits, mode 2); only Chip Erase clears it.
  Prompts().Error(noneTook ? "Error programming internal eeprom.\nThe card took none of the bytes, as a card whose "
                             "lock bits forbid programming does (it can still be read): erase it first, which clears "
                             "the lock bits."
                           : "Error programming internal eeprom.");
}
