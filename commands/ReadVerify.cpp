// Reading a card back into image files (Intel HEX, or raw binary for ".bin"), and verifying it against the loaded images.
#include <string>
#include <vector>

#include "CardEngine.h"
#include "CommandGuard.h"
#include "Exception.h"
#include "HexFileUnit.h"
#include "HexWriter.h"
#include "MemoryCompare.h"
#include "SamePath.h"

using namespace command;

namespace {

constexpr int32_t kWholeExtEeprom = 8192;  // the 24C64, whatever the processor selection

// Every file a read saves can be written, and no two memories go into one file.
void CheckReadFiles(const TCardEngine::ReadFiles& files) {
  std::vector<std::string> seen;
  for (const std::string& file : {files.flash, files.intEeprom, files.extEeprom}) {
    if (file.empty()) continue;
    CheckOutputPath(file);
    const std::string path = SamePathKey(file);
    for (const std::string& other : seen)
      if (other == path) throw Exception("\"" + file + "\" is given for two memories.");
    seen.push_back(path);
  }
}

}  // namespace

CommandResult TCardEngine::ReadCard(const ReadFiles& files) {
  TCardLink& link = link_;
  CardPrompts& prompts = link.Prompts();
  // A file that cannot be saved is found before the card is touched: reading the external
  // EEPROM erases the controller.
  try {
    CheckReadFiles(files);
  } catch (const Exception& e) {
    prompts.Beep();
    prompts.Error(e.what());
    return lastResult_ = CommandResult::kBadInput;
  }
  // An empty read is a failure the reader has reported: nothing of it is saved.
  auto save = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return false;
    try {
      SaveImage(file, bytes);
      return true;
    } catch (const Exception& e) {
      prompts.Beep();
      prompts.Error(e.what());
      return false;
    }
  };
  return RunPortCommand("Reading card...", "Read error.", true, [&] {
    link.PowerOn();
    bool failed = !link.Identify() || !link.ReadChipId(TCardLink::ChipUse::kReadOrVerify);
    if (!failed && !files.flash.empty()) {
      link.SetStatusText("Reading flash...");
      failed = !save(files.flash, link.ReadFlash());
    }
    if (!failed && !files.intEeprom.empty()) {
      link.SetStatusText("Reading internal eeprom...");
      failed = !save(files.intEeprom, link.ReadIntEeprom());
    }
    // Last: the loader it needs takes the controller's flash.
    bool erased = false;
    if (!failed && !files.extEeprom.empty()) {
      std::vector<uint8_t> bytes;
      failed = !loader_.ReadExtEeprom(kWholeExtEeprom, bytes);
      // What was read is kept even when the loader cannot be erased afterwards.
      if (!failed) failed = !save(files.extEeprom, bytes);
      if (!failed) failed = !link.ChipErase();  // takes the loader out of the flash
      erased = !failed;
    }
    if (failed)
      link.SetStatusText("Read error.");
    else if (erased)
      link.SetStatusText("Card read. Its flash and internal eeprom are now erased.");
    else
      link.SetStatusText("Card read.");
    return !failed;
  });
}

CommandResult TCardEngine::VerifyCard() {
  TCardLink& link = link_;
  return RunPortCommand("Verifying...", "Verify failed.", true, [&] {
    bool failed = false;
    link.PowerOn();
    std::vector<std::string> differences;
    bool erased = false;
    if (!link.Identify() || !link.ReadChipId(TCardLink::ChipUse::kReadOrVerify) || !CheckImagesFit()) {
      failed = true;
    } else {
      // An empty read is a card that stopped answering or a link that kept slipping, reported
      // by the reader: no differences are made of it.
      if (link.flashHex->Loaded()) {
        link.SetStatusText("Verifying flash...");
        const std::vector<uint8_t> found = link.ReadFlash();
        failed = found.empty();
        if (!failed) differences.push_back(MemoryDifferences("flash", *link.flashHex, found));
      }
      if (!failed && link.intHex->Loaded()) {
        link.SetStatusText("Verifying internal eeprom...");
        const std::vector<uint8_t> found = link.ReadIntEeprom();
        failed = found.empty();
        if (!failed) differences.push_back(MemoryDifferences("internal eeprom", *link.intHex, found));
      }
      if (!failed && link.extHex->Loaded()) {
        // What Program writes; ReadExtEeprom's identification sets ExtBlocks afresh.
        const int32_t bytes = link.ExtBlocks * link.ExtBlockSize;
        std::vector<uint8_t> found;
        if (!loader_.ReadExtEeprom(bytes, found, link.extHex)) {
          failed = true;
        } else {
          differences.push_back(MemoryDifferences("external eeprom", *link.extHex, found));
          if (!link.ChipErase()) failed = true;  // takes the loader out of the flash
          erased = !failed;
        }
      }
    }
    if (!failed && !ReportDifferences(link.Prompts(), differences)) failed = true;
    if (failed)
      link.SetStatusText("Verify failed.");
    else if (erased)
      link.SetStatusText("Card verified. Its flash and internal eeprom are now erased.");
    else
      link.SetStatusText("Card verified.");
    return !failed;
  });
}
