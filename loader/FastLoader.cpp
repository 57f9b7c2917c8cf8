// Fast programming: the external EEPROM a page at a time through the fast loader, only the pages that
// differ from the image, and the internal EEPROM read before it is written.
#include <QCoreApplication>
#include <QProgressBar>
#include <QString>
#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "CommandGuard.h"
#include "Exception.h"
#include "FastLoaderLines.h"
#include "HexFileUnit.h"
#include "LoaderSession.h"
#include "MainServices.h"
#include "MainUnit.h"
#include "MemoryCompare.h"
#include "ProgrammerLines.h"
#include "TLpt.h"

using namespace lines;
using loader::kNoAnswer;

namespace {

constexpr int kPageSize = 32;

// The fast loader's commands and replies.
constexpr uint8_t kRead = 1;
constexpr uint8_t kPageWrite = 3;
constexpr int kAlreadyHeld = 0x40;
constexpr int kNoEeprom = 0x80;

// The link, counted in card cycles from the one at whose end MISO fell in the handshake.
constexpr int kBlockBytes = 36;  // command, address high and low, count, a page
constexpr int kFirstSample = 7;  // bit k of byte j is sampled in cycle 7 + 22j + 2k
constexpr int kBytePeriod = 22;
constexpr int kBitPeriod = 2;
constexpr int kInputLag = 2;       // PINB shows the pins as they were in the middle of cycle n - 2
constexpr int kFirstReplyBit = 9;  // bit k on MISO from the end of cycle 9 + 7k
constexpr int kReplyBitPeriod = 7;
constexpr int kReplyReadAfter = 3;  // read in the middle of its seven cycles
constexpr int kReplyEnd = 63;       // MISO low again

// While the loader works the PC pulses this many times between looks at MISO.
constexpr int kBurstPulses = 32;
// The handshake's answer reaches the loader within a few cycles.
constexpr int kAnswerPulses = 16;

// As the standard link's waits: about 4 s of pulses at 1 us per port access. The loader gives up its
// acknowledge polling long before (12,000 polls of about 100 cycles) and says so in its reply.
constexpr long kHandshakeTurns = 2'000'000;
const char* const kNoEepromText = "No external eeprom answered.";

// The datasheet's waits: Chip Erase (tWD_ERASE, 20 ms at most in avrdude's table, with margin), RESET
// high for more than two XTAL1 cycles, and 20 ms from RESET low to Programming Enable (with margin).
constexpr int kEraseWaitMs = 30;
constexpr int kResetPulses = 4;
constexpr int kEnableWaitMs = 25;

constexpr int kMaxPolls = 5000;
constexpr int kBlindWriteMs = 40;

}  // namespace

bool TMainForm::FastChipErase() {
  for (uint8_t b : {0xAC, 0x80, 0x00, 0x00}) SendByte(b);
  Delay(kEraseWaitMs);
  FastResetPulse();
  return Identify();
}

void TMainForm::FastPowerOn() {
  PortLatch = 0;
  WriteLatch();
  PortLatch = kVcc;
  WriteLatch();
  FastResetPulse();
}

void TMainForm::FastResetPulse() {
  PortLatch |= kReset;
  WriteLatch();
  for (int i = 0; i < kResetPulses; ++i) ClockPulse();
  PortLatch &= ~kReset;
  WriteLatch();
  Delay(kEnableWaitMs);
}

void TMainForm::StartFastLoader() {
  PortLatch |= kReset;
  WriteLatch();
  // The loader drives MISO low first thing. Pulsing through the card's reset time-out instead of
  // waiting it out leaves the loader running as soon as it may.
  for (long turn = 0; Miso(LptPort); ++turn) {
    if (turn == kHandshakeTurns) throw Exception(kNoAnswer);
    ClockPulse();
  }
}

void TMainForm::FastLoaderHandshake() {
  // MOSI stays low until the ready is seen: the loader would otherwise pass through at once.
  PortLatch &= ~kMosi;
  for (long turns = 0; !Miso(LptPort); turns += kBurstPulses) {
    if (turns >= kHandshakeTurns) throw Exception(kNoAnswer);
    for (int i = 0; i < kBurstPulses; ++i) ClockPulse();
  }
  PortLatch |= kMosi;
  for (int i = 0;; ++i) {
    if (i == kAnswerPulses) throw Exception(kNoAnswer);
    ClockPulse();
    if (!Miso(LptPort)) break;
  }
}

int TMainForm::FastLoaderCommand(uint8_t command, int address, const uint8_t* bytes, int count) {
  std::array<uint8_t, kBlockBytes> block{};
  block[0] = command;
  block[1] = uint8_t(address >> 8);
  block[2] = uint8_t(address & 0xFF);
  block[3] = uint8_t(count);
  std::copy(bytes, bytes + std::clamp(count, 0, kPageSize), block.begin() + 4);

  FastLoaderHandshake();
  // Each bit goes out with the rising edge of the pulse whose middle the sample sees, and stays two
  // pulses.
  int cycle = 0;
  for (int j = 0; j < kBlockBytes; ++j) {
    for (int k = 0; k < 8; ++k) {
      const int seenAt = kFirstSample + kBytePeriod * j + kBitPeriod * k - kInputLag;
      while (cycle < seenAt - 1) {
        ClockPulse();
        ++cycle;
      }
      PortLatch = WithMosi(PortLatch, (block[j] >> (7 - k)) & 1);
      ClockPulse();
      ++cycle;
    }
  }
  ClockPulse();

  FastLoaderHandshake();
  PortLatch &= ~kMosi;
  int reply = 0;
  cycle = 0;
  for (int k = 0; k < 8; ++k) {
    const int readAt = kFirstReplyBit + kReplyBitPeriod * k + kReplyReadAfter;
    while (cycle < readAt) {
      ClockPulse();
      ++cycle;
    }
    reply = (reply << 1) | Miso(LptPort);
  }
  while (cycle < kReplyEnd) {
    ClockPulse();
    ++cycle;
  }
  return reply;
}

int TMainForm::FastLoaderRead(int address) { return FastLoaderCommand(kRead, address, nullptr, 0); }

bool TMainForm::WriteExtEepromFast() {
  const auto install = [&] {
    return InstallLoaderImage(FastLoaderLines, FastLoaderLineCount, &TMainForm::FastChipErase);
  };
  return loader::RunSession(
      *this, services_.prompts, install,
      [&] {
        bool result = true;
        loader::StartBlocks(*this, ExtBlocks);
        SetStatusText("Writing external eeprom!");
        StartFastLoader();
        for (int block = 0; block < ExtBlocks; ++block) {
          loader::ShowBlock(*this, block, "Writing external eeprom. Block ");
          for (int offset = 0; offset < ExtBlockSize; offset += kPageSize) {
            const int address = block * 256 + offset;
            const int count = std::min(kPageSize, ExtBlockSize - offset);
            std::array<uint8_t, kPageSize> page{};
            for (int i = 0; i < count; ++i) page[i] = extHex->ByteAt(block, offset + i);
            // Compared on the card first: a page that holds the bytes already is not written.
            const int written = FastLoaderCommand(kPageWrite, address, page.data(), count);
            if (written == kNoEeprom) throw Exception(kNoEepromText);
            if (written == kAlreadyHeld) continue;
            if (written < 0 || written > count) throw Exception(kNoAnswer);
            if (written > 0) {
              // The reply counts the bytes; the message names the first, read one by one.
              int failedAt = address;
              for (int i = 0; i < count; ++i) {
                if (FastLoaderRead(address + i) != page[i]) {
                  failedAt = address + i;
                  break;
                }
              }
              throw Exception(("External eeprom write failed at " + command::Hex4(uint32_t(failedAt))).toStdString());
            }
          }
        }
        if (VerifyAfterProgramming() && !VerifyFastLoaderMemory()) result = false;
        return result;
      },
      [this] { FastPowerOn(); });
}

bool TMainForm::VerifyFastLoaderMemory() {
  // Every page compared again while the loader still runs; the written pages were read back whole
  // already. A page that differs is read byte by byte, so the message names its bytes.
  const QString differences = MemoryDifferences(
      "external eeprom", *extHex,
      ReadFastLoaderMemory(ExtBlocks * ExtBlockSize, extHex, "Verifying external eeprom. Block ", kNoEepromText));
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
