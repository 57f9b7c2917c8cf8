// Fast programming: the external EEPROM a page at a time through the fast loader, only the pages that
// differ from the image, and the internal EEPROM read before it is written.
#include <QCoreApplication>
#include <QProgressBar>
#include <QString>
#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "Exception.h"
#include "FastLoaderLines.h"
#include "HexFileUnit.h"
#include "MainServices.h"
#include "LoaderSession.h"
#include "MainUnit.h"
#include "MemoryCompare.h"
#include "ProgrammerLines.h"
#include "TLpt.h"

using namespace lines;

namespace {

constexpr int kPulsesPerBit = 4;
constexpr int kPageSize = 32;

// The fast loader's commands and replies.
constexpr uint8_t kRead = 1;
constexpr uint8_t kPageWrite = 3;
constexpr uint8_t kPageCompare = 4;
constexpr int kAlike = 0;
constexpr int kDifferent = 1;
constexpr int kAlreadyHeld = 0x40;
constexpr int kNoEeprom = 0x80;

// As the standard link's waits: about 4 s of pulses at 1 us per port access. The loader gives up its
// acknowledge polling long before (4,000 polls of about 110 cycles) and says so in its reply.
constexpr long kHandshakeTurns = 2'000'000;
const char* const kNoAnswer = "External eeprom does not answer.";
const char* const kNoEepromText = "No external eeprom answered.";

constexpr int kMaxPolls = 5000;
constexpr int kBlindWriteMs = 40;

QString Hex4(int value) { return QString("%1").arg(value, 4, 16, QChar('0')).toUpper(); }

}  // namespace

void TMainForm::SendFastLoaderByte(int value) {
  const auto waitWhile = [this](int level) {
    for (long turn = 0; Miso(LptPort) == level; ++turn) {
      if (turn == kHandshakeTurns) throw Exception(kNoAnswer);
      ClockPulse();
    }
  };
  waitWhile(0);
  for (int bit = 7; bit >= 0; --bit) {
    PortLatch = WithMosi(PortLatch, (value >> bit) & 1);
    WriteLatch();
    for (int i = 0; i < kPulsesPerBit; ++i) ClockPulse();
  }
  waitWhile(1);
  PortLatch &= ~kMosi;  // the next port write (the next pulse) takes MOSI low
}

int TMainForm::FastLoaderCommand(uint8_t command, int address, const uint8_t* bytes, int count) {
  SendFastLoaderByte(command);
  SendFastLoaderByte(address >> 8);
  SendFastLoaderByte(address & 0xFF);
  SendFastLoaderByte(count);
  if (command == kPageWrite) {
    for (int i = 0; i < count; ++i) SendFastLoaderByte(bytes[i]);
  } else if (command == kPageCompare) {
    // Two 16-bit sums, as the loader forms them from the page it reads.
    uint16_t s1 = 0, s2 = 0;
    for (int i = 0; i < count; ++i) {
      s1 = static_cast<uint16_t>(s1 + bytes[i]);
      s2 = static_cast<uint16_t>(s2 + s1);
    }
    for (int b : {s1 & 0xFF, s1 >> 8, s2 & 0xFF, s2 >> 8}) SendFastLoaderByte(b);
  }
  return ReadLoaderByte();
}

bool TMainForm::WriteExtEepromFast() {
  const auto install = [&] { return InstallLoaderImage(FastLoaderLines, FastLoaderLineCount); };
  return loader::RunSession(*this, services_.prompts, install, [&] {
    bool result = true;
    extBar->setMaximum(ExtBlocks);
    extBar->setValue(0);
    SetStatusText("Writing external eeprom!");
    StartLoader();
    // After a page that differed the next one likely differs too: it goes straight to a page write,
    // which compares on the card and writes nothing when the page already holds the bytes.
    bool writing = false;
    for (int block = 0; block < ExtBlocks; ++block) {
      extBar->setValue(extBar->value() + 1);
      QCoreApplication::processEvents();
      SetStatusText("Writing external eeprom. Block " + QString("%1").arg(block, 2, 16, QChar('0')).toUpper());
      for (int offset = 0; offset < ExtBlockSize; offset += kPageSize) {
        const int address = block * 256 + offset;
        const int count = std::min(kPageSize, ExtBlockSize - offset);
        std::array<uint8_t, kPageSize> page{};
        for (int i = 0; i < count; ++i) page[i] = extHex->ByteAt(block, offset + i);
        if (!writing) {
          const int compared = FastLoaderCommand(kPageCompare, address, page.data(), count);
          if (compared == kNoEeprom) throw Exception(kNoEepromText);
          if (compared == kAlike) continue;
          if (compared != kDifferent) throw Exception(kNoAnswer);
        }
        const int written = FastLoaderCommand(kPageWrite, address, page.data(), count);
        if (written == kNoEeprom) throw Exception(kNoEepromText);
        if (written == kAlreadyHeld) {
          writing = false;
          continue;
        }
        if (written < 0 || written > count) throw Exception(kNoAnswer);
        if (written > 0) {
          // The reply counts the bytes; the message names the first, read one by one.
          int failedAt = address;
          for (int i = 0; i < count; ++i) {
            SendFastLoaderByte(kRead);
            SendFastLoaderByte((address + i) >> 8);
            SendFastLoaderByte((address + i) & 0xFF);
            SendFastLoaderByte(0);
            if (ReadLoaderByte() != page[i]) {
              failedAt = address + i;
              break;
            }
          }
          throw Exception(("External eeprom write failed at 0x" + Hex4(failedAt)).toStdString());
        }
        writing = true;
      }
    }
    if (VerifyAfterProgramming() && !VerifyFastLoaderMemory()) result = false;
    return result;
  });
}

bool TMainForm::VerifyFastLoaderMemory() {
  // Every page compared again by its sums while the loader still runs; the written pages were read back
  // whole already. A page that differs is read byte by byte, so the message names its bytes.
  const int32_t bytes = ExtBlocks * ExtBlockSize;
  std::vector<uint8_t> found(size_t(std::max(bytes, 0)));
  extBar->setMaximum(ExtBlocks);
  extBar->setValue(0);
  for (int block = 0; block < ExtBlocks; ++block) {
    extBar->setValue(extBar->value() + 1);
    QCoreApplication::processEvents();
    SetStatusText("Verifying external eeprom. Block " + QString("%1").arg(block, 2, 16, QChar('0')).toUpper());
    for (int offset = 0; offset < ExtBlockSize; offset += kPageSize) {
      const int address = block * 256 + offset;
      const int count = std::min(kPageSize, ExtBlockSize - offset);
      std::array<uint8_t, kPageSize> page{};
      for (int i = 0; i < count; ++i) page[i] = extHex->ByteAt(block, offset + i);
      const int compared = FastLoaderCommand(kPageCompare, address, page.data(), count);
      if (compared == kNoEeprom) throw Exception(kNoEepromText);
      if (compared != kAlike && compared != kDifferent) throw Exception(kNoAnswer);
      for (int i = 0; i < count; ++i) {
        if (compared == kAlike) {
          found[address + i] = page[i];
          continue;
        }
        SendFastLoaderByte(kRead);
        SendFastLoaderByte((address + i) >> 8);
        SendFastLoaderByte((address + i) & 0xFF);
        SendFastLoaderByte(0);
        found[address + i] = uint8_t(ReadLoaderByte());
      }
    }
  }
  const QString differences = MemoryDifferences("external eeprom", *extHex, found);
  if (differences.isEmpty()) return true;
  services_.prompts.Beep();
  services_.prompts.Error("Verify failed.\n" + differences);
  return false;
}

bool TMainForm::DoProgIntFast(THexFile* image) {
  bool ok = true;
  intBar->setMaximum(IntPages);
  for (int page = 0; page < IntPages && ok; ++page) {
    for (int offset = 0; offset < IntPageSize && ok; ++offset) {
      const uint8_t b = image->ByteAt(page, offset);
      SendByte(0xA0);
      SendByte(page);
      SendByte(offset);
      if (ReadByte() != b) {
        SendByte(0xC0);
        SendByte(page);
        SendByte(offset);
        SendByte(b);
        if (b == 0x7F || b == 0x80) {
          Delay(kBlindWriteMs);  // the card's polling cannot confirm these values
        } else {
          uint8_t r = 0;
          for (int poll = 0; poll < kMaxPolls; ++poll) {
            SendByte(0xA0);
            SendByte(page);
            SendByte(offset);
            r = ReadByte();
            if (r == b) break;
            Delay(0);
            QCoreApplication::processEvents();
          }
          if (r != b) ok = false;
        }
      }
      QCoreApplication::processEvents();
    }
    intBar->setValue(intBar->value() + 1);
  }
  if (!ok) {
    Trace("DoProgIntFast", "Error programming device.");
    services_.prompts.Beep();
    services_.prompts.Error("Error programming internal eeprom.");
  }
  return ok;
}
