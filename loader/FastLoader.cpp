// Fast programming's external EEPROM: a page at a time through the fast loader, only the pages that
// differ from the image.
#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "CardLink.h"
#include "CardLoader.h"
#include "Exception.h"
#include "FastLoaderLines.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "LoaderSession.h"
#include "MemoryCompare.h"
#include "ProgrammerLines.h"
#include "Wire.h"

using namespace lines;
using loader::kNoAnswer;

namespace {

constexpr int kPageSize = 32;

// The fast loader's commands and replies.
constexpr uint8_t kRead = 1;
constexpr uint8_t kPageWrite = 3;
constexpr uint8_t kPageCompare = 4;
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

}  // namespace

void TCardLoader::StartFastLoader() {
  link_.Detail(DetailLevel::kSteps, "fast loader: RESET released, the loader starts");
  link_.Drive(link_.PortLatch | kReset);
  // The loader drives MISO low first thing. Pulsing through the card's reset time-out instead of
  // waiting it out leaves the loader running as soon as it may.
  for (long turn = 0; link_.ReadMiso(); ++turn) {
    if (turn == kHandshakeTurns) throw Exception(kNoAnswer);
    link_.ClockPulse();
  }
}

void TCardLoader::FastLoaderHandshake() {
  // MOSI stays low until the ready is seen: the loader would otherwise pass through at once.
  // Each look at MISO is a flush of the wire: what the loader does next depends on it.
  link_.PortLatch &= ~kMosi;
  for (long turns = 0; !link_.ReadMiso(); turns += kBurstPulses) {
    if (turns >= kHandshakeTurns) throw Exception(kNoAnswer);
    for (int i = 0; i < kBurstPulses; ++i) link_.ClockPulse();
  }
  link_.PortLatch |= kMosi;
  for (int i = 0;; ++i) {
    if (i == kAnswerPulses) throw Exception(kNoAnswer);
    link_.ClockPulse();
    if (!link_.ReadMiso()) break;
  }
}

int TCardLoader::FastLoaderCommand(uint8_t command, int address, const uint8_t* bytes, int count) {
  std::array<uint8_t, kBlockBytes> block{};
  block[0] = command;
  block[1] = uint8_t(address >> 8);
  block[2] = uint8_t(address & 0xFF);
  block[3] = uint8_t(count);
  if (bytes) std::copy(bytes, bytes + std::clamp(count, 0, kPageSize), block.begin() + 4);

  FastLoaderHandshake();
  // Each bit goes out with the rising edge of the pulse whose middle the sample sees, and stays two
  // pulses.
  int cycle = 0;
  for (int j = 0; j < kBlockBytes; ++j) {
    for (int k = 0; k < 8; ++k) {
      const int seenAt = kFirstSample + kBytePeriod * j + kBitPeriod * k - kInputLag;
      while (cycle < seenAt - 1) {
        link_.ClockPulse();
        ++cycle;
      }
      link_.PortLatch = WithMosi(link_.PortLatch, (block[j] >> (7 - k)) & 1);
      link_.ClockPulse();
      ++cycle;
    }
  }
  link_.ClockPulse();

  FastLoaderHandshake();
  link_.PortLatch &= ~kMosi;
  // The reply's bits are counted from the handshake: asked for as they are clocked, looked at once
  // after the reply's end.
  Wire& wire = link_.CardWire();
  uint32_t reply = 0;
  cycle = 0;
  for (int k = 0; k < 8; ++k) {
    const int readAt = kFirstReplyBit + kReplyBitPeriod * k + kReplyReadAfter;
    while (cycle < readAt) {
      link_.ClockPulse();
      ++cycle;
    }
    wire.Sample(reply);
  }
  while (cycle < kReplyEnd) {
    link_.ClockPulse();
    ++cycle;
  }
  wire.Flush();
  return int(reply);
}

int TCardLoader::FastLoaderRead(int address) { return FastLoaderCommand(kRead, address, nullptr, 0); }

bool TCardLoader::WriteExtEepromFast() {
  TCardLink& link = link_;
  const auto install = [&] {
    return InstallLoaderImage(FastLoaderLines, FastLoaderLineCount, &TCardLink::FastChipErase);
  };
  return loader::RunSession(
      link, install,
      [&] {
        bool result = true;
        std::vector<bool> writtenPages(size_t(link.ExtBlocks * link.ExtBlockSize + kPageSize - 1) / kPageSize);
        loader::StartBlocks(link, link.ExtBlocks);
        link.SetStatusText("Writing external eeprom!");
        StartFastLoader();
        for (int block = 0; block < link.ExtBlocks; ++block) {
          loader::ShowBlock(link, block, "Writing external eeprom. Block ");
          int pagesWritten = 0, pagesHeld = 0;
          for (int offset = 0; offset < link.ExtBlockSize; offset += kPageSize) {
            const int address = block * 256 + offset;
            const int count = std::min(kPageSize, link.ExtBlockSize - offset);
            std::array<uint8_t, kPageSize> page{};
            for (int i = 0; i < count; ++i) page[i] = link.extHex->ByteAt(block, offset + i);
            // Compared on the card first: a page that holds the bytes already is not written.
            const int written = FastLoaderCommand(kPageWrite, address, page.data(), count);
            if (written == kNoEeprom) throw Exception(kNoEepromText);
            if (written == kAlreadyHeld) {
              ++pagesHeld;
              if (link.Follows(DetailLevel::kPages))
                link.Detail(DetailLevel::kPages, "external eeprom page " + Hex4(uint32_t(address)) + ": held already");
              continue;
            }
            if (written < 0 || written > count) throw Exception(kNoAnswer);
            link.Written.extEeprom += count;
            writtenPages[size_t(address / kPageSize)] = true;
            ++pagesWritten;
            if (written == 0 && link.Follows(DetailLevel::kPages))
              link.Detail(DetailLevel::kPages, "external eeprom page " + Hex4(uint32_t(address)) + ": " +
                                                   std::to_string(count) + " bytes written");
            if (written > 0) {
              // The reply counts the bytes; the message names the first, read one by one.
              int failedAt = address;
              for (int i = 0; i < count; ++i) {
                if (FastLoaderRead(address + i) != page[i]) {
                  failedAt = address + i;
                  break;
                }
              }
              throw Exception("External eeprom write failed at " + Hex4(uint32_t(failedAt)));
            }
          }
          if (link.Follows(DetailLevel::kSteps))
            link.Detail(DetailLevel::kSteps, "external eeprom block " + Hex2(block) + " (" +
                                                 Hex4(uint32_t(block * 256)) + "): " + std::to_string(pagesWritten) +
                                                 " pages of " + std::to_string(kPageSize) + " bytes written, " +
                                                 std::to_string(pagesHeld) + " held already");
        }
        if (link.VerifyAfterProgramming && !VerifyFastLoaderMemory(writtenPages)) result = false;
        return result;
      },
      [&link] { link.FastPowerOn(); });
}

bool TCardLoader::VerifyFastLoaderMemory(const std::vector<bool>& written) {
  // Only the pages written are compared again. The card compared each held page with the image's bytes as we
  // sent them, but read each written page back against the bytes as it received them: a write the link
  // corrupted (its data, or its address, so that it went to another page) passes that read-back and shows
  // here, where the page meant still differs. A page that differs is read byte by byte, so the message names
  // its bytes.
  THexFile& image = *link_.extHex;
  const int32_t bytes = link_.ExtBlocks * link_.ExtBlockSize;
  std::vector<uint8_t> found(size_t(std::max(bytes, 0)));
  for (int32_t a = 0; a < bytes; ++a) found[size_t(a)] = image.ByteAt(a >> 8, a & 0xFF);
  loader::StartBlocks(link_, link_.ExtBlocks);
  for (int block = 0; block < link_.ExtBlocks; ++block) {
    loader::ShowBlock(link_, block, "Verifying external eeprom. Block ");
    for (int offset = 0; offset < link_.ExtBlockSize; offset += kPageSize) {
      const int address = block * 256 + offset;
      if (!written[size_t(address / kPageSize)]) continue;
      const int count = std::min(kPageSize, link_.ExtBlockSize - offset);
      const int differing = FastLoaderCommand(kPageCompare, address, &found[size_t(address)], count);
      if (differing == kNoEeprom) throw Exception(kNoEepromText);
      if (differing < 0 || differing > count) throw Exception(kNoAnswer);
      for (int i = 0; differing != 0 && i < count; ++i)
        found[size_t(address + i)] = uint8_t(FastLoaderRead(address + i));
    }
  }
  return ReportDifferences(link_.Prompts(), {MemoryDifferences("external eeprom", image, found)});
}
