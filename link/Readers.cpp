// Reading the flash and internal EEPROM back, and comparing what was read with an image.
#include <algorithm>

#include "CardLink.h"
#include "CardPrompts.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "MemoryCompare.h"

namespace {

constexpr int kReportedDifferences = 8;
// Reads of one page that ended out of step before the memory's read fails.
constexpr int kPageAttempts = 3;

}  // namespace

std::string MemoryDifferences(const std::string& memory, const THexFile& image, const std::vector<uint8_t>& found) {
  int count = 0;
  std::string lines;
  for (size_t address = 0; address < found.size(); ++address) {
    const uint8_t expected = image.ByteAt(int(address >> 8), int(address & 0xFF));
    if (expected == found[address]) continue;
    if (++count <= kReportedDifferences)
      lines += "\n" + Hex4(uint32_t(address)) + ": expected " + Hex2(expected) + ", found " + Hex2(found[address]);
  }
  if (count == 0) return std::string();
  return memory + ": " + std::to_string(count) + (count == 1 ? " byte differs" : " bytes differ") + lines;
}

bool ReportDifferences(CardPrompts& prompts, const std::vector<std::string>& differences) {
  std::string text;
  for (const std::string& d : differences)
    if (!d.empty()) text += "\n" + d;
  if (text.empty()) return true;
  prompts.Beep();
  prompts.Error("Verify failed." + text);
  return false;
}

std::vector<uint8_t> TCardLink::ReadPages(Bar bar, int32_t pages, int32_t pageSize,
                                          const std::function<void(int page, int offset)>& sendRead) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(std::max(pages * pageSize, 0)));
  ProgressBar& progress = BarOf(bar);
  progress.SetMaximum(pages);
  progress.SetValue(0);
  const std::string what = bar == Bar::kFlash ? "flash" : "internal eeprom";
  std::vector<uint32_t> slots;
  for (int page = 0; page < pages; ++page) {
    for (int attempt = 1;; ++attempt) {
      if (AnswersAtOnce()) {
        for (int offset = 0; offset < pageSize; ++offset) {
          sendRead(page, offset);
          bytes.push_back(ReadByte());
        }
      } else {
        // A round trip per page: the bytes' samples come in with the Programming Enable's below.
        slots.assign(size_t(pageSize), 0);
        for (int offset = 0; offset < pageSize; ++offset) {
          sendRead(page, offset);
          ReadByteInto(slots[size_t(offset)]);
        }
      }
      const bool inStep = ProgrammingEnable();
      if (!AnswersAtOnce())
        for (uint32_t slot : slots) {
          bytes.push_back(uint8_t(slot));
          LogByte("ReadByte", uint8_t(slot));
        }
      // A card that lost or gained a clock edge reads every later byte shifted, and an empty slot
      // reads MISO's pull: neither echoes Programming Enable at once. The datasheet's way back into
      // step is an SCK pulse between attempts; a card that takes none of them is gone.
      if (inStep) break;
      bytes.resize(size_t(page) * size_t(pageSize));
      if (!CheckCardAnswers()) return {};
      if (attempt == kPageAttempts) {
        Prompts().Beep();
        Prompts().Error("Reading the " + what + " failed: the card's answers went out of step at page " + Hex2(page) +
                        " " + std::to_string(kPageAttempts) +
                        " times (the clock or the timing on the link). Nothing was saved from it.");
        return {};
      }
      Detail(DetailLevel::kSteps, what + " page " + Hex2(page) + ": the card was out of step after it; read again");
    }
    if (Follows(DetailLevel::kPages)) Detail(DetailLevel::kPages, what + " page " + Hex2(page) + " read");
    progress.SetValue(progress.Value() + 1);
    ProcessMessages();
  }
  if (Follows(DetailLevel::kSteps))
    Detail(DetailLevel::kSteps, what + ": " + std::to_string(bytes.size()) + " bytes read");
  return bytes;
}

std::vector<uint8_t> TCardLink::ReadFlash() {
  return ReadPages(Bar::kFlash, FlashPages, FlashPageSize, [this](int page, int offset) {
    // Words of two bytes, the low byte first, as the writer counts them.
    const uint32_t address = uint32_t(page * FlashPageSize + offset);
    const uint16_t word = uint16_t(address >> 1);
    SendByte((address & 1) ? 0x28 : 0x20);
    SendByte(uint8_t(word >> 8));
    SendByte(uint8_t(word & 0xFF));
  });
}

std::vector<uint8_t> TCardLink::ReadIntEeprom() {
  return ReadPages(Bar::kInt, IntPages, IntPageSize, [this](int page, int offset) {
    SendByte(0xA0);
    SendByte(uint8_t(page));
    SendByte(uint8_t(offset));
  });
}

// The read tells a pulled card as gone, not as a memory full of differences.
bool TCardLink::VerifyFlash(THexFile* image) {
  const std::vector<uint8_t> found = ReadFlash();
  return !found.empty() && ReportDifferences(Prompts(), {MemoryDifferences("flash", *image, found)});
}

bool TCardLink::VerifyIntEeprom(THexFile* image) {
  const std::vector<uint8_t> found = ReadIntEeprom();
  return !found.empty() && ReportDifferences(Prompts(), {MemoryDifferences("internal eeprom", *image, found)});
}
