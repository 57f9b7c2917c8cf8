// The Program and Erase commands.
#include <algorithm>
#include <exception>
#include <string>

#include "CardEngine.h"
#include "CommandGuard.h"
#include "Exception.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "ProgrammerLines.h"
#include "SamePath.h"
#include "TLpt.h"

using lines::PortError;
using namespace command;

bool TCardEngine::CheckImagesFit() {
  TCardLink& link = link_;
  struct Extent {
    THexFile* image;
    const char* what;
    int32_t bytes;
    std::string limit;
  };
  const auto name = [](int index) { return std::string(kProcessorNames[index == 1 ? 1 : 0]); };
  const std::string chip = name(link.ProcessorIndex);  // ReadChipId selected the identified chip
  // ReadChipId sized the external EEPROM from the selection before it selected the chip: 16
  // blocks for the second item.
  const std::string selection = name(link.ExtBlocks == 16 ? 1 : 0);
  const int32_t extBytes = link.ExtBlocks * link.ExtBlockSize;
  const int32_t flashBytes = link.FlashPages * link.FlashPageSize;
  const int32_t intBytes = link.IntPages * link.IntPageSize;
  const Extent extents[] = {
      {link.extHex, "external eeprom", extBytes,
       "the " + std::to_string(extBytes) + " bytes written with " + selection + " selected"},
      {link.flashHex, "flash", flashBytes, "the " + chip + "'s " + std::to_string(flashBytes) + " bytes"},
      {link.intHex, "internal eeprom", intBytes, "the " + chip + "'s " + std::to_string(intBytes) + " bytes"},
  };
  std::string refused;
  for (const Extent& e : extents) {
    if (!e.image->Loaded()) continue;
    for (int32_t address = std::max(e.bytes, 0); address < e.image->Size(); ++address) {
      if (e.image->ByteAt(address >> 8, address & 0xFF) == 0xFF) continue;
      const std::string file = NameOf(PathOf(e.image->FileName()).filename());
      if (!refused.empty()) refused += '\n';
      refused += std::string("The ") + e.what + " image " + (file.empty() ? std::string() : "\"" + file + "\" ") +
                 "has data at " + Hex4(uint32_t(address)) + ", beyond " + e.limit + ".";
      break;
    }
  }
  if (refused.empty()) return true;
  link.Prompts().Beep();
  link.Prompts().Error(refused);
  return false;
}

CommandResult TCardEngine::Program() {
  TCardLink& link = link_;
  CardPrompts& prompts = link.Prompts();
  lastResult_ = CommandResult::kBadInput;
  if (!ImagesReady()) return lastResult_;
  THexFile* flashHex = link.flashHex;
  THexFile* intHex = link.intHex;
  THexFile* extHex = link.extHex;
  if (!flashHex->Loaded() && !intHex->Loaded() && !extHex->Loaded()) {
    prompts.Beep();
    prompts.Information("Nothing to do...");
    return lastResult_;
  }
  const bool fast = link.FastProgramming;
  return RunPortCommand("Programming...", "Programming error.", true, [&] {
    bool failed = false;
    // Fast programming keeps to the datasheet's waits, not the standard path's longer ones.
    const auto erase = [&] { return fast ? link.FastChipErase() : link.ChipErase(); };
    if (fast)
      link.FastPowerOn();
    else
      link.PowerOn();
    // Nothing is erased before the images are known to fit.
    if (!link.Identify() || !link.ReadChipId() || !CheckImagesFit()) {
      failed = true;
    } else {
      if (extHex->Loaded()) {
        if (!erase())
          failed = true;
        else if (!(fast ? loader_.WriteExtEepromFast() : loader_.WriteExtEeprom()))
          failed = true;
        else if (!erase())  // takes the loader out of the flash
          failed = true;
      }
      if (!failed && flashHex->Loaded()) {
        // The flash's chip erase takes the internal EEPROM too. Without an image of its own (and
        // without the loader's erase before, which a question covers), it is read first and
        // written back: a failed read stops the command with the card untouched.
        std::vector<uint8_t> kept;
        if (!intHex->Loaded() && !extHex->Loaded()) {
          link.SetStatusText("Reading internal eeprom...");
          kept = link.ReadIntEeprom();
          failed = kept.empty();
        }
        if (failed || !erase()) {
          failed = true;
        } else {
          link.SetStatusText("Programming flash...");
          failed = !link.DoProgFlash(flashHex);
          if (!failed && link.VerifyAfterProgramming) {
            link.SetStatusText("Verifying flash...");
            failed = !link.VerifyFlash(flashHex);
          }
          if (!failed && !kept.empty()) {
            link.SetStatusText("Writing internal eeprom back...");
            failed = !link.RestoreIntEeprom(kept);
          }
        }
      }
      if (!failed && intHex->Loaded()) {
        link.SetStatusText("Programming internal eeprom...");
        failed = !(fast ? link.DoProgIntFast(intHex) : link.DoProgInt(intHex));
        if (!failed && link.VerifyAfterProgramming) {
          link.SetStatusText("Verifying internal eeprom...");
          failed = !link.VerifyIntEeprom(intHex);
        }
      }
      if (!failed && link.LockBits) {
        link.SetStatusText("Programming lockbits...");
        failed = !link.WriteLockBits() || !link.VerifyLockBits();
      } else if (!failed) {
        // The read-back polls cannot tell a pulled card from bytes equal to MISO's pull.
        failed = !link.CheckCardAnswers();
      }
    }
    link.SetStatusText(failed ? "Programming error." : "Device programmed.");
    return !failed;
  });
}

CommandResult TCardEngine::Erase() {
  TCardLink& link = link_;
  CardPrompts& prompts = link.Prompts();
  if (!prompts.Confirm("Do you really want to erase\nflash and EEPROM memory?"))
    return lastResult_ = CommandResult::kCancelled;
  return RunPortCommand("Erasing chip...", nullptr, false, [&] {
    link.PowerOn();
    try {
      if (link.Identify() && link.ChipErase()) {
        link.SetStatusText("Chip erased...");
        return true;
      }
    } catch (const PortError&) {
      throw;
    } catch (const Exception& e) {
      prompts.Error(e.what());
    }
    return false;
  });
}

void TCardEngine::EndPortCommand(PortFailure& port, bool resetBars, bool succeeded) {
  WithCleanup([&] { port.PowerOff(link_); },
              [&] {
                if (resetBars)
                  for (Bar bar : {Bar::kInt, Bar::kFlash, Bar::kExt}) link_.BarOf(bar).SetValue(0);
                host_.Busy(false);
                lastResult_ = Outcome(port, succeeded);
                if (link_.LptPort || usbWire_) ShowPortFailure(link_.Prompts(), PortSubject(), port);
              });
}
