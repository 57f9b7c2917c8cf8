// The card loader's installation and the external EEPROM transfer through it.
#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CardLink.h"
#include "CardLoader.h"
#include "Exception.h"
#include "F1unit.h"
#include "Hex.h"
#include "HexFileUnit.h"
#include "LoaderSession.h"
#include "ProgrammerLines.h"
#include "Wire.h"

using namespace lines;
using loader::kNoAnswer;

namespace {

constexpr int32_t kLoaderImageSize = 8192;
const char* const kEndOfFile = ":00000001FF";

constexpr int kPulsesPerBit = 13;
constexpr int kPulsesToFirstSample = 13;
constexpr int kPulsesPerSample = 18;
constexpr uint8_t kReadCommand = 1;
constexpr uint8_t kWriteCommand = 2;
// The loader takes MISO low at the end of its cycle 107 of a byte, counted from the cycle at whose
// end MISO rose; the PC's bits take cycles 1 to 104, so in step it falls after three more pulses.
// A card that missed d pulses within the byte ends it d pulses late, one that gained a pulse
// early: the only sign of a slip that the loader's reply does not echo. Its samples (cycles 10 +
// 12k) stay inside the PC's bits (held from pulse 1 + 13k, seen two cycles later) for 0 <= d <= 5;
// a gained pulse takes bit 7 too early, six missed ones bit 0 too late.
constexpr long kPulsesToByteEnd = 3;
constexpr long kMissedPulsesTaken = 5;

// Every handshake wait gives up after this many turns (a pulse each): about 4 s of pulses at 1 us
// per port access, far beyond the EEPROM's longest write cycle. Without it a missing card or
// EEPROM, or a loader that never started, would keep the program pulsing for ever.
constexpr long kHandshakeTurns = 2'000'000;

// Pulses while MISO reads `level`, reading it before each pulse; the pulses given. Each look is a
// flush of the wire: the loader's edge decides the next step.
long WaitWhile(TCardLink& link, bool level) {
  long turn = 0;
  for (; link.ReadMiso() == level; ++turn) {
    if (turn == kHandshakeTurns) throw Exception(kNoAnswer);
    link.ClockPulse();
  }
  return turn;
}

// On a wire that does not answer at once the PC clocks the loader blind where loader.S's cycle
// counts are known, and checks every edge in the samples at the next flush: counted from the end
// of the cycle at whose end MISO fell after a byte, its ready comes after ret, mov, rcall and
// receive's sbi; at start-up, 13 cycles after the loader first drives MISO low.
constexpr long kReadyAfterByte = 10;
constexpr long kReadyAfterStart = 13;
// The reply: the PC's pulses after its start pulse's fall, and the ready of the next command 158
// cycles after that fall, one more for each 0 bit of the reply (send's comment).
constexpr long kReplyPulses = kPulsesToFirstSample + 8 * kPulsesPerSample;
constexpr long kReplyReady = 158;
// A search for the reply's start pulse clocks at most this many pulses between looks, fewer than
// the reply and the ready after it take, so that one found is found in time.
constexpr long kSearchPulses = 150;
// Start-up is searched in steps shorter than its 13 cycles to the first ready.
constexpr long kStartPulses = 12;
// Over USB each step of those searches is a round trip, so they are bounded by the loader's start-up,
// not by the handshake's pulses: after the 100 ms waited the reset time-out is over, and the loader
// drives MISO low within its first instructions and rises to its ready 13 cycles later. A card that
// does neither in this many pulses (taken out, no loader running) does not answer; without the bound
// the search would take minutes of round trips (the ready's, pulse by pulse, half an hour).
constexpr long kStartSearchPulses = 12'000;
constexpr long kReadySearchPulses = 1'000;
// The 24C64's write cycle (tWR, 5 ms at most): the PC holds the lines that long after the stop
// instead of clocking the loader's acknowledge polls.
constexpr int kEepromWriteMs = 5;
// How far a write's reply is looked for past that: twice the 10 ms write cycle of the slowest 24C64s,
// at two pin bytes a pulse. A 24C64 that never ends its write (or is not there) is given up on after
// it, not after the handshake's seconds of round trips.
constexpr long kWriteReplySearchPulses = 10'000;
// The write commands whose replies are checked at one flush: a slip or a wrong echo stops the write
// at most this many bytes after it.
constexpr size_t kEchoesPerFlush = 8;

// Cycles of i2c_write for a byte, its ret included: ldi, bits 7 to 1 at 14 cycles and one more for
// each 1 (sbrc and sbi), the last brne one short, bit 0 12 cycles for a 1 and 13 for a 0, and the
// acknowledge's 16.
long I2cWriteCycles(int b) { return 127 + std::popcount(unsigned(b >> 1) & 0x7F) - (b & 1); }
// From the data byte's end (MISO low at the end of its cycle 107) to the cycle at whose end the
// write's stop condition is on the bus: ret, mov, the two compares and the taken breq, sbi, cbi,
// rcall (17); send_address (30 and its three i2c_write); mov, rcall and i2c_write of the data; rcall
// i2c_stop and its sbi, nop, nop, sbi (9).
long WriteStopCycles(const int (&sent)[4]) {
  return 60 + I2cWriteCycles(0xA0) + I2cWriteCycles(sent[1]) + I2cWriteCycles(sent[2]) + I2cWriteCycles(sent[3]);
}
// From the stop to the reply's start pulse falling, when the first acknowledge poll is answered:
// the rest of i2c_stop (10), i2c_start (19), ldi, i2c_write of 0xA0 (132), brts, i2c_stop (19),
// mov, rcall send (3) and the start pulse's sbi and cbi (4).
constexpr long kStopToReply = 190;
// From the data byte's end to the start pulse's fall for a read (send_address, the repeated start,
// 0xA1, i2c_read of 116 cycles, the stop) and for any other command (straight to the reply).
long ReadReplyCycles(const int (&sent)[4]) {
  return 215 + I2cWriteCycles(0xA0) + I2cWriteCycles(0xA1) + I2cWriteCycles(sent[1]) + I2cWriteCycles(sent[2]);
}
constexpr long kOtherReplyCycles = 19;

std::string LinkError(int address, int echo, int sent) {
  return "External eeprom link error at " + Hex4(uint32_t(address)) + ": the card echoed " + Hex2(echo) + " for " +
         Hex2(sent) + ".";
}

const char* const kCommandBytes[] = {"command", "address high", "address low", "data"};

std::string SlipError(int address, int byte) {
  return "External eeprom link error at " + Hex4(uint32_t(address)) + ": the card took the " + kCommandBytes[byte] +
         " byte out of step (slipped clock edges); what was written there is in doubt. Program the card again.";
}

}  // namespace

bool TCardLoader::InstallLoader() { return InstallLoaderImage(LoaderLines, LoaderLineCount); }

bool TCardLoader::InstallLoaderImage(const char* const* loaderLines, std::size_t lineCount,
                                     bool (TCardLink::*erase)()) {
  TCardLink& link = link_;
  if (!erase) erase = &TCardLink::ChipErase;
  link.SetStatusText("writing loader...");
  // Released on every way out of here.
  auto loaderImage = std::make_unique<THexFile>(kLoaderImageSize);
  ProgressBar& flashBar = link.BarOf(Bar::kFlash);
  try {
    auto lines = std::make_unique<std::vector<std::string>>();
    link.ProcessMessages();
    for (std::size_t i = 0; i < lineCount; ++i) {
      lines->emplace_back(loaderLines[i]);
      if (lines->back() == kEndOfFile) break;
    }
    loaderImage->LoadFromLines(*lines);
    lines.reset();

    if (!(link.*erase)()) {
      link.SetStatusText("Error erasing chip!");
      return false;
    }
    // The loader's bytes are not the flash image's.
    const int64_t flashBefore = link.Written.flash;
    const bool written = link.DoProgFlash(loaderImage.get());
    link.Written.loader += link.Written.flash - flashBefore;
    link.Written.flash = flashBefore;
    flashBar.SetValue(0);
    if (!written) {
      link.SetStatusText("Error writing loader!");
      return false;
    }
    return true;
  } catch (const PortError&) {
    throw;  // the command reports the port itself
  } catch (const std::exception& e) {
    flashBar.SetValue(0);
    link.SetStatusText(e.what());
    return false;
  }
}

void TCardLoader::StartLoader() {
  TCardLink& link = link_;
  link.RaiseReset();
  link.Detail(DetailLevel::kSteps, "card loader: RESET released, the loader starts");
  link.ClockPulse();
  link.Delay(100);
  // Until the loader has made PB6 an output, MISO shows the adapter's pull, which is high on most
  // ports: a byte sent now would go out before the loader listens and leave the link out of step.
  // The loader drives MISO low first thing, so its low level says it runs.
  if (link.AnswersAtOnce()) {
    WaitWhile(link, true);
    return;
  }
  held_.Clear();
  commandsHeld_.clear();
  echoSlots_.clear();
  byteInCommand_ = 0;
  toReady_.reset();
  blindWrites_ = false;
  held_.SampleNow();
  held_.Flush();
  if (!held_.At(0)) {
    held_.Clear();
    return;  // low already: its ready is looked for
  }
  for (long turns = 0;; turns += kStartPulses) {
    if (turns >= kStartSearchPulses) throw Exception(kNoAnswer);
    held_.Clear();
    held_.Clock(kStartPulses);
    held_.Flush();
    if (const size_t low = held_.Find(false); low < held_.Size()) {
      toReady_ = kReadyAfterStart - long(held_.Size() - 1 - low);
      break;
    }
  }
  held_.Clear();
}

bool TCardLoader::SendLoaderByte(int value) {
  TCardLink& link = link_;
  if (link.AnswersAtOnce()) {
    WaitWhile(link, false);
  } else {
    if (!toReady_) {
      // Looked for pulse by pulse: the loader samples the PC's bits from its ready on.
      for (long turn = 0;; ++turn) {
        held_.SampleNow();
        FlushHeld();
        const bool ready = held_.At(held_.Size() - 1);
        held_.Clear();
        if (ready) break;
        if (turn == kReadySearchPulses) throw Exception(kNoAnswer);
        link.ClockPulse();
      }
      toReady_ = 0;
    }
    // Blind to the ready, which the samples must show where it was counted.
    for (long i = 1; i <= *toReady_; ++i)
      if (i >= *toReady_ - 1)
        held_.Expect(i == *toReady_, Tag(byteInCommand_ & 3));
      else
        link.ClockPulse();
  }
  for (int bit = 7; bit >= 0; --bit) {
    // Where each pin byte costs the byte period the bit goes out with the first pulse's rise: the
    // loader sees it from the same cycle on, since the card latches its pins as XTAL1 falls.
    if (link.AnswersAtOnce())
      link.DriveMosi((value >> bit) & 1);
    else
      link.MosiNext((value >> bit) & 1);
    for (int i = 0; i < kPulsesPerBit; ++i) link.ClockPulse();
  }
  bool inStep = true;
  if (link.AnswersAtOnce()) {
    const long toEnd = WaitWhile(link, true);
    inStep = toEnd >= kPulsesToByteEnd && toEnd <= kPulsesToByteEnd + kMissedPulsesTaken;
  } else {
    // In step, MISO falls with the third pulse: an edge slipped either way shows in these two.
    static_assert(kPulsesToByteEnd == 3);
    link.ClockPulse();
    held_.Expect(true, Tag(byteInCommand_ & 3));
    held_.Expect(false, Tag(byteInCommand_ & 3));
    sent_[byteInCommand_ & 3] = value;
    ++byteInCommand_;
    toReady_ = kReadyAfterByte;
  }
  link.MosiNext(false);  // the next port write (the next pulse) takes MOSI low
  return inStep;
}

int TCardLoader::Tag(int kind) const { return int(commandsHeld_.size()) << 3 | kind; }

void TCardLoader::FlushHeld() {
  const int tag = held_.Flush();
  const size_t index = size_t(tag >> 3);
  const std::array<int, 4> sent = tag < 0 || index >= commandsHeld_.size()
                                      ? std::array<int, 4>{sent_[0], sent_[1], sent_[2], sent_[3]}
                                      : commandsHeld_[index];
  const size_t echoAt = tag < 0 || index >= echoSlots_.size() ? 0 : echoSlots_[index];
  commandsHeld_.clear();
  echoSlots_.clear();
  if (tag < 0) return;
  // MISO at one level throughout: nothing drives it, as after a card taken out.
  if (held_.Size() > 0 && held_.Find(!held_.At(0)) == held_.Size()) throw Exception(kNoAnswer);
  const int address = sent[1] * 256 + sent[2];
  const int kind = tag & 7;
  if (kind < 4) throw Exception(SlipError(address, kind));
  if (kind == kReplyKind) throw Exception(kNoAnswer);
  int echo = 0;
  for (int k = 0; k < 8; ++k)
    echo = echo << 1 | (held_.At(echoAt + size_t(kPulsesToFirstSample + kPulsesPerSample * k) - 1) ? 1 : 0);
  throw Exception(LinkError(address, echo, sent[3]));
}

void TCardLoader::SettleHeld() {
  if (link_.AnswersAtOnce() || held_.Size() == 0) return;
  FlushHeld();
  held_.Clear();
}

int TCardLoader::ReadLoaderByteHeld() {
  TCardLink& link = link_;
  long expected = kOtherReplyCycles;
  if (sent_[0] == kWriteCommand) {
    // Blind to the stop, the 24C64's write cycle held, then the first acknowledge poll is answered:
    // the reply comes where it is counted, and echoes the data byte. Both are checked at a later
    // flush, the replies of several writes at once. A session's first write is looked at at once:
    // a 24C64 slower than that (an older part's write cycle takes up to 10 ms) has its every reply
    // looked for, at a round trip each, so that nothing is sent to a loader still polling it.
    const long stop = WriteStopCycles(sent_);
    for (long i = 0; i < stop; ++i) link.ClockPulse();
    link.Delay(kEepromWriteMs);
    if (!blindWrites_) {
      const int reply = FindReply(kStopToReply, kWriteReplySearchPulses);
      blindWrites_ = lastReplyOnTime_;
      return reply;
    }
    const int reply = sent_[3];
    for (long i = 1; i <= kStopToReply; ++i)
      if (i >= kStopToReply - 3)
        held_.Expect(i == kStopToReply - 2 || i == kStopToReply - 1, Tag(kReplyKind));
      else
        link.ClockPulse();
    echoSlots_.push_back(held_.Size());
    for (long i = 1; i <= kReplyPulses; ++i) {
      const long k = (i - kPulsesToFirstSample) / kPulsesPerSample;
      if (i >= kPulsesToFirstSample && (i - kPulsesToFirstSample) % kPulsesPerSample == 0 && k < 8)
        held_.Expect((reply >> (7 - k)) & 1, Tag(kEchoKind));
      else
        held_.Clock(1);
    }
    commandsHeld_.push_back({sent_[0], sent_[1], sent_[2], sent_[3]});
    toReady_ = 1 + (8 - std::popcount(unsigned(reply)));
    byteInCommand_ = 0;
    if (commandsHeld_.size() >= kEchoesPerFlush) {
      FlushHeld();
      held_.Clear();
    }
    return reply;
  }
  if (sent_[0] == kReadCommand) {
    expected = ReadReplyCycles(sent_);
  }
  return FindReply(expected, kHandshakeTurns);
}

int TCardLoader::FindReply(long expected, long searchPulses) {
  const size_t start = held_.Size();
  held_.Clock(expected + kReplyPulses);
  commandsHeld_.push_back({sent_[0], sent_[1], sent_[2], sent_[3]});
  echoSlots_.push_back(0);
  FlushHeld();
  // The start pulse's fall, looked for further (a 24C64 still writing) in steps that cannot pass
  // the reply.
  long fall = 0;
  lastReplyOnTime_ = false;
  for (long turns = 0;; turns += kSearchPulses) {
    if (const size_t rise = held_.Find(true, start); rise < held_.Size())
      if (const size_t low = held_.Find(false, rise); low < held_.Size()) {
        fall = long(low - start) + 1;
        break;
      }
    if (turns >= searchPulses) throw Exception(kNoAnswer);
    held_.Clock(kSearchPulses);
    FlushHeld();
  }
  if (const long more = fall + kReplyPulses - long(held_.Size() - start); more > 0) {
    held_.Clock(more);
    FlushHeld();
  }
  lastReplyOnTime_ = fall == expected;
  int reply = 0;
  for (int k = 0; k < 8; ++k)
    reply = reply << 1 | (held_.At(start + size_t(fall + kPulsesToFirstSample + kPulsesPerSample * k) - 1) ? 1 : 0);
  toReady_ = fall + kReplyReady + (8 - std::popcount(unsigned(reply))) - long(held_.Size() - start);
  held_.Clear();
  byteInCommand_ = 0;
  // Clocked past its ready: the next byte would go out of step.
  if (*toReady_ < 1) throw Exception(kNoAnswer);
  return reply;
}

int TCardLoader::ReadLoaderByte() {
  TCardLink& link = link_;
  if (!link.AnswersAtOnce()) return ReadLoaderByteHeld();
  WaitWhile(link, false);
  WaitWhile(link, true);
  for (int i = 0; i < kPulsesToFirstSample; ++i) link.ClockPulse();
  // The bits are counted from the edge: asked for as they are clocked, looked at once.
  Wire& wire = link.CardWire();
  uint32_t result = 0;
  for (int bit = 0; bit < 8; ++bit) {
    wire.Sample(result);
    for (int i = 0; i < kPulsesPerSample; ++i) link.ClockPulse();
  }
  wire.Flush();
  return int(result);
}

bool TCardLoader::WriteExtEeprom() {
  TCardLink& link = link_;
  // The loader's reply to a write is the data byte as it took it, not what the EEPROM kept, so the
  // verify reads back; through the fast loader's page compares, a seventh of a byte-wise read-back's time.
  // The extent is the one written: the session's identification sets ExtBlocks afresh.
  const int32_t bytes = link.ExtBlocks * link.ExtBlockSize;
  return loader::RunSession(
             link, [&] { return InstallLoader(); },
             [&] {
               bool result = true;
               loader::StartBlocks(link, link.ExtBlocks);
               link.SetStatusText("Writing external eeprom!");
               StartLoader();
               for (int block = 0; block < link.ExtBlocks; ++block) {
                 loader::ShowBlock(link, block, "Writing external eeprom. Block ");
                 for (int offset = 0; offset < link.ExtBlockSize; ++offset) {
                   const uint8_t value = link.extHex->ByteAt(block, offset);
                   const int sent[4] = {kWriteCommand, block, offset, value};
                   int outOfStep = -1;  // the first byte the loader did not end in step
                   for (int i = 0; i < 4; ++i)
                     if (!SendLoaderByte(sent[i]) && outOfStep < 0) outOfStep = i;
                   ++link.Written.extEeprom;
                   // The reply echoes the data byte as the loader took it (no read-back). Another byte, or a
                   // byte of the command that ended off its count, means a slipped clock edge on the link:
                   // what was written here (or elsewhere, for an address byte) is in doubt, so stop at it.
                   const int echo = ReadLoaderByte();
                   if (outOfStep >= 0) throw Exception(SlipError(block * 256 + offset, outOfStep));
                   if (echo != value) throw Exception(LinkError(block * 256 + offset, echo, value));
                 }
                 SettleHeld();
                 if (link.Follows(DetailLevel::kSteps))
                   link.Detail(DetailLevel::kSteps, "external eeprom block " + Hex2(block) + " (" +
                                                        Hex4(uint32_t(block * 256)) +
                                                        "): " + std::to_string(link.ExtBlockSize) + " bytes written");
               }
               return result;
             }) &&
         (!link.VerifyAfterProgramming || VerifyExtEeprom(link.extHex, bytes));
}
