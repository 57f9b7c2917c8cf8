// The card loader's installation and the external EEPROM transfer through it.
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
  link.Drive(link.PortLatch | kReset);
  link.Detail(DetailLevel::kSteps, "card loader: RESET released, the loader starts");
  link.ClockPulse();
  link.Delay(100);
  // Until the loader has made PB6 an output, MISO shows the adapter's pull, which is high on most
  // ports: a byte sent now would go out before the loader listens and leave the link out of step.
  // The loader drives MISO low first thing, so its low level says it runs.
  WaitWhile(link, true);
}

bool TCardLoader::SendLoaderByte(int value) {
  TCardLink& link = link_;
  WaitWhile(link, false);
  for (int bit = 7; bit >= 0; --bit) {
    link.Drive(WithMosi(link.PortLatch, (value >> bit) & 1));
    for (int i = 0; i < kPulsesPerBit; ++i) link.ClockPulse();
  }
  const long toEnd = WaitWhile(link, true);
  link.PortLatch &= ~kMosi;  // the next port write (the next pulse) takes MOSI low
  return toEnd >= kPulsesToByteEnd && toEnd <= kPulsesToByteEnd + kMissedPulsesTaken;
}

int TCardLoader::ReadLoaderByte() {
  TCardLink& link = link_;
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
          if (link.Follows(DetailLevel::kSteps))
            link.Detail(DetailLevel::kSteps, "external eeprom block " + Hex2(block) + " (" +
                                                 Hex4(uint32_t(block * 256)) +
                                                 "): " + std::to_string(link.ExtBlockSize) + " bytes written");
        }
        return result;
      }) &&
         (!link.VerifyAfterProgramming || VerifyExtEeprom(link.extHex, bytes));
}
