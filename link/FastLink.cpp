// Fast programming's steps on the serial link: the datasheet's waits instead of the standard
// path's longer ones, and the internal EEPROM read before it is written, so that only the bytes
// that differ are written.
#include <vector>

#include "CardLink.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "PowerUp.h"
#include "ProgrammerLines.h"

using namespace lines;

namespace {

// The datasheet's waits: Chip Erase (tWD_ERASE, 20 ms at most in avrdude's table, with margin), RESET
// high for more than two XTAL1 cycles, and 20 ms from RESET low to Programming Enable (with margin).
constexpr int kEraseWaitMs = 30;
constexpr int kResetPulses = 4;
constexpr int kEnableWaitMs = 25;
static_assert(kResetPulses >= power_up::kResetHighXtal1Cycles);
static_assert(kEnableWaitMs >= power_up::kProgrammingEnableWaitMs);

}  // namespace

bool TCardLink::FastChipErase() {
  Detail(DetailLevel::kSteps, "chip erase: flash, internal eeprom and lock bits (the datasheet's wait)");
  for (uint8_t b : {0xAC, 0x80, 0x00, 0x00}) SendByte(b);
  Delay(kEraseWaitMs);
  FastResetPulse();
  return Identify();
}

void TCardLink::FastPowerOn() {
  Detail(DetailLevel::kSteps, "power on: supply, short reset pulse");
  SupplyOn();
  FastResetPulse();
}

void TCardLink::FastResetPulse() { ResetPulse(kResetPulses, 0, kEnableWaitMs); }

bool TCardLink::DoProgIntFast(THexFile* image) {
  bool ok = true;
  int confirmed = 0;  // bytes written and read back
  ProgressBar& intBar = BarOf(Bar::kInt);
  intBar.SetMaximum(IntPages);
  int64_t written = 0;
  for (int page = 0; page < IntPages && ok; ++page) {
    const int64_t before = written;
    if (!AnswersAtOnce()) {
      // The page read in one round trip, then what differs written.
      std::vector<uint32_t> slots(size_t(IntPageSize), 0);
      for (int offset = 0; offset < IntPageSize; ++offset) {
        SendByte(0xA0);
        SendByte(page);
        SendByte(offset);
        ReadByteInto(slots[size_t(offset)]);
      }
      CardWire().Flush();
      std::vector<HeldByte> differing;
      for (int offset = 0; offset < IntPageSize; ++offset) {
        LogByte("ReadByte", uint8_t(slots[size_t(offset)]));
        if (const uint8_t b = image->ByteAt(page, offset); uint8_t(slots[size_t(offset)]) != b)
          differing.push_back({page, offset, b});
      }
      ok = WriteHeld(differing, false, confirmed) < 0;
      written += int64_t(differing.size());
    }
    for (int offset = 0; offset < IntPageSize && ok && AnswersAtOnce(); ++offset) {
      const uint8_t b = image->ByteAt(page, offset);
      SendByte(0xA0);
      SendByte(page);
      SendByte(offset);
      if (ReadByte() != b) {
        ok = WriteEepromByte(page, offset, b);
        confirmed += ok && b != 0x7F && b != 0x80;
        ++written;
      }
      ProcessMessages();
    }
    if (ok && Follows(DetailLevel::kPages))
      Detail(DetailLevel::kPages, "internal eeprom page " + Hex2(page) + ": " + std::to_string(written - before) +
                                      " bytes differed and were written");
    intBar.SetValue(intBar.Value() + 1);
  }
  if (ok && Follows(DetailLevel::kSteps))
    Detail(DetailLevel::kSteps,
           "internal eeprom: " + std::to_string(written) + " bytes differed from the image and were written");
  if (!ok) ReportIntFailure("DoProgIntFast", confirmed == 0);
  return ok;
}
