// Reading the external EEPROM through a card loader while it runs.
#include <algorithm>
#include <array>
#include <exception>

#include "CardLink.h"
#include "CardLoader.h"
#include "Exception.h"
#include "FastLoaderLines.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "LoaderSession.h"
#include "MemoryCompare.h"
#include "ProgrammerLines.h"

namespace {

constexpr uint8_t kReadCommand = 1;
constexpr int kBlockBytes = 256;

// The fast loader's compare command and its replies.
constexpr uint8_t kFastCompare = 4;
constexpr int kFastPage = 32;
constexpr int kFastNoEeprom = 0x80;

int Blocks(int32_t bytes) { return (bytes + kBlockBytes - 1) / kBlockBytes; }

}  // namespace

using loader::kNoAnswer;
using loader::ShowBlock;

std::vector<uint8_t> TCardLoader::ReadLoaderMemory(int32_t bytes, const std::string& status) {
  std::vector<uint8_t> out;
  out.reserve(size_t(bytes));
  const int blocks = Blocks(bytes);
  loader::StartBlocks(link_, blocks);
  for (int block = 0; block < blocks; ++block) {
    ShowBlock(link_, block, status);
    for (int offset = 0; offset < kBlockBytes && int32_t(out.size()) < bytes; ++offset) {
      SendLoaderByte(kReadCommand);
      SendLoaderByte(block);
      SendLoaderByte(offset);
      SendLoaderByte(0);  // the data byte, which a read ignores
      out.push_back(uint8_t(ReadLoaderByte()));
    }
    if (link_.Follows(DetailLevel::kSteps))
      link_.Detail(DetailLevel::kSteps,
                   "external eeprom block " + Hex2(block) + " (" + Hex4(uint32_t(block * kBlockBytes)) +
                       "): " + std::to_string(out.size() - size_t(block) * kBlockBytes) + " bytes read");
  }
  return out;
}

std::vector<uint8_t> TCardLoader::ReadFastLoaderMemory(int32_t bytes, const THexFile* expected,
                                                       const std::string& status, const char* noEeprom) {
  std::vector<uint8_t> found(size_t(std::max(bytes, 0)));
  const int blocks = Blocks(bytes);
  loader::StartBlocks(link_, blocks);
  for (int block = 0; block < blocks; ++block) {
    ShowBlock(link_, block, status);
    int matched = 0, read = 0;
    for (int address = block * kBlockBytes; address < std::min(bytes, (block + 1) * kBlockBytes);
         address += kFastPage) {
      const int count = std::min(kFastPage, bytes - address);
      // Every page ends in a compare: it is acknowledged, so a bus on which nothing answers (and
      // which reads as erased bytes) is told from an erased 24C64.
      const auto compare = [&](const uint8_t* page) {
        const int differing = FastLoaderCommand(kFastCompare, address, page, count);
        if (differing == kFastNoEeprom) throw Exception(noEeprom);
        if (differing < 0 || differing > count) throw Exception(kNoAnswer);
        return differing;
      };
      std::array<uint8_t, kFastPage> page{};
      if (expected) {
        for (int i = 0; i < count; ++i) page[i] = expected->ByteAt((address + i) >> 8, (address + i) & 0xFF);
        if (compare(page.data()) == 0) {
          std::copy_n(page.begin(), count, found.begin() + address);
          ++matched;
          if (link_.Follows(DetailLevel::kPages))
            link_.Detail(DetailLevel::kPages, "external eeprom page " + Hex4(uint32_t(address)) + ": as the image");
          continue;
        }
      }
      for (int i = 0; i < count; ++i) page[i] = uint8_t(FastLoaderRead(address + i));
      if (compare(page.data()) != 0)
        throw Exception("External eeprom read back differently at " + Hex4(uint32_t(address)) + " when read twice.");
      std::copy_n(page.begin(), count, found.begin() + address);
      ++read;
      if (link_.Follows(DetailLevel::kPages))
        link_.Detail(DetailLevel::kPages, "external eeprom page " + Hex4(uint32_t(address)) + ": read" +
                                              (expected ? ", not as the image" : ""));
    }
    if (link_.Follows(DetailLevel::kSteps))
      link_.Detail(DetailLevel::kSteps,
                   "external eeprom block " + Hex2(block) + " (" + Hex4(uint32_t(block * kBlockBytes)) + "): " +
                       (expected ? std::to_string(matched) + " pages as the image, " + std::to_string(read) + " read"
                                 : std::to_string(read) + " pages read") +
                       ", each confirmed by the card's compare");
  }
  return found;
}

bool TCardLoader::VerifyExtEeprom(THexFile* image, int32_t bytes) {
  std::vector<uint8_t> found;
  return ReadExtEeprom(bytes, found, image, "Verifying external eeprom") &&
         ReportDifferences(link_.Prompts(), {MemoryDifferences("external eeprom", *image, found)});
}

bool TCardLoader::ReadExtEeprom(int32_t bytes, std::vector<uint8_t>& out, const THexFile* expected,
                                const std::string& status) {
  // The fast loader, because its compare is acknowledged on the bus: the standard loader's read
  // cannot tell a missing 24C64 from an erased one.
  const auto install = [&] {
    return InstallLoaderImage(FastLoaderLines, FastLoaderLineCount, &TCardLink::FastChipErase);
  };
  return loader::RunSession(
      link_, install,
      [&] {
        link_.SetStatusText(status + "!");
        StartFastLoader();
        out = ReadFastLoaderMemory(bytes, expected, status + ". Block ", kNoAnswer);
        return true;
      },
      [this] { link_.FastPowerOn(); });
}
