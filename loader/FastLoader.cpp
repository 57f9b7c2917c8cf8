// Fast programming's external EEPROM: a page at a time through the fast loader, only the pages that
// differ from the image.
#include <algorithm>
#include <array>
#include <exception>
#include <optional>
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
constexpr long kReadyAfterReply = 70;  // MISO high again: the next command's ready

// On a wire that does not answer at once: the first look for a ready, and the most pulses between looks.
constexpr long kStartWindow = 64;
constexpr long kMaxWindow = 8192;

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
  link_.RaiseReset();
  if (!link_.AnswersAtOnce()) {
    // Through the reset time-out and the loader's start-up to its first ready, which it holds until
    // it sees MOSI high: the pulses may pass it.
    link_.MosiNext(false);
    held_.Clear();
    bool runs = false;
    for (long turns = 0, window = kStartWindow;; turns += window, window = std::min(2 * window, kMaxWindow)) {
      if (turns >= kHandshakeTurns) throw Exception(kNoAnswer);
      held_.Clock(window);
      held_.Flush();
      size_t from = 0;
      if (!runs && (from = held_.Find(false)) < held_.Size()) runs = true;
      if (runs)
        if (const size_t high = held_.Find(true, from); high < held_.Size()) {
          fastRise_ = long(high) - long(held_.Size() - 1);
          break;
        }
      held_.Clear();
    }
    held_.Clear();
    return;
  }
  // The loader drives MISO low first thing. Pulsing through the card's reset time-out instead of
  // waiting it out leaves the loader running as soon as it may.
  for (long turn = 0; link_.ReadMiso(); ++turn) {
    if (turn == kHandshakeTurns) throw Exception(kNoAnswer);
    link_.ClockPulse();
  }
}

long TCardLoader::FindFastReady(long firstWindow) {
  link_.MosiNext(false);
  long window = firstWindow;
  for (long turns = 0;;) {
    // After the handshake's own samples, which this flush checks.
    const size_t start = held_.Size();
    held_.Clock(window);
    if (held_.Flush() >= 0) throw Exception(kNoAnswer);
    if (const size_t high = held_.Find(true, start); high < held_.Size()) {
      // Risen before the first sample: when is unknown, and so is the loop's phase.
      if (high == start && turns == 0) throw Exception(kNoAnswer);
      const long rise = long(high) - long(held_.Size() - 1);
      lastWork_ = turns + long(high - start) + 1;
      held_.Clear();
      return rise;
    }
    held_.Clear();
    turns += window;
    if (turns >= kHandshakeTurns) throw Exception(kNoAnswer);
    window = turns < firstWindow + kStartWindow ? kStartWindow : std::min(2 * window, kMaxWindow);
  }
}

void TCardLoader::FastHandshakeHeld() {
  const long rise = fastRise_ ? *fastRise_ : FindFastReady(nextWindow_);
  fastRise_.reset();
  // MOSI rises with the next pulse, seen by an instruction two cycles on. sync's loop looks at it in
  // cycles rise + 1 + 3m (sbis, then rjmp), seeing the middle of cycle rise - 1 + 3m; the sbis that
  // sees it skips (2 cycles) and cbi takes MISO low at the end of its second: cycle rise + 4 + 3m.
  link_.MosiNext(true);
  const long m = std::max(0L, (2 - rise + 2) / 3);
  const long fall = rise + 4 + 3 * m;
  for (long i = 1; i <= fall; ++i) {
    if (rise > 1 && i == rise - 1)
      held_.Expect(false, 0);
    else if (rise > 0 && i == rise)
      held_.Expect(true, 0);
    else if (i >= fall - 1)
      held_.Expect(i != fall, 0);
    else
      link_.ClockPulse();
  }
}

void TCardLoader::FastLoaderHandshake() {
  if (!link_.AnswersAtOnce()) return FastHandshakeHeld();
  // MOSI stays low until the ready is seen: the loader would otherwise pass through at once.
  // Each look at MISO is a flush of the wire: what the loader does next depends on it.
  link_.MosiNext(false);
  for (long turns = 0; !link_.ReadMiso(); turns += kBurstPulses) {
    if (turns >= kHandshakeTurns) throw Exception(kNoAnswer);
    for (int i = 0; i < kBurstPulses; ++i) link_.ClockPulse();
  }
  link_.MosiNext(true);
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
      link_.MosiNext((block[j] >> (7 - k)) & 1);
      link_.ClockPulse();
      ++cycle;
    }
  }
  link_.ClockPulse();

  // The loader's work on the command ends in its ready: looked for, on a wire that does not answer at
  // once, from about as many pulses as it took last time.
  const long work = fastWork_[command & 7];
  nextWindow_ = work > 0 ? work + work / 64 + 8 : kStartWindow;
  FastLoaderHandshake();
  if (!link_.AnswersAtOnce()) fastWork_[command & 7] = lastWork_;
  link_.MosiNext(false);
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
  if (link_.AnswersAtOnce()) {
    wire.Flush();
    return int(reply);
  }
  // The handshakes' edges came where they were counted, and the next ready is known: main_loop's rjmp,
  // rcall sync and its sbi after the reply's end.
  if (held_.Flush() >= 0) throw Exception(kNoAnswer);
  held_.Clear();
  fastRise_ = kReadyAfterReply - kReplyEnd;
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
