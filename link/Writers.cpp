// Flash and internal EEPROM writers: one byte per instruction, each confirmed by reading it back.
#include "CardLink.h"
#include "Hex.h"
#include "HexFileUnit.h"

namespace {

constexpr int kMaxPolls = 5000;
// Values the card's data polling cannot confirm (they read like a write still under way): written
// blind and given the longest write time.
constexpr int kBlindWriteMs = 40;

bool BlindEepromValue(uint8_t value) { return value == 0x7F || value == 0x80; }

}  // namespace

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
    for (int offset = 0; offset < FlashPageSize && ok; ++offset) {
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
  return r == value;
}

bool TCardLink::DoProgInt(THexFile* image) {
  bool ok = true;
  int confirmed = 0;  // bytes whose polls read them back
  ProgressBar& intBar = BarOf(Bar::kInt);
  intBar.SetMaximum(IntPages);
  for (int page = 0; page < IntPages && ok; ++page) {
    for (int offset = 0; offset < IntPageSize && ok; ++offset) {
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
  for (size_t address = 0; address < bytes.size() && ok; ++address) {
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
