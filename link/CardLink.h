#pragma once
// The card link: the programmer's lines on the card's wire, the serial programming instructions, the
// flash and internal EEPROM writers and readers, and the byte log. Its state is the card's as the
// program knows it; the loaders and the commands above it work through it.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CardHost.h"
#include "Clock.h"
#include "LinkOptions.h"
#include "ProgressBar.h"
#include "Wire.h"

class THexFile;
class TLptPort;
struct VersionInfo;

// Identification's failure: the box's first line; NoDeviceText adds what the line showed.
inline constexpr const char* kNoDeviceText = "No device found at selected LPT port";

// What MISO gave over every Programming Enable of a failed identification.
enum class MisoSeen {
  kAlwaysHigh,  // nothing drives it: the answer is always FF
  kAlwaysLow,   // held low: always 00
  kOutOfStep,   // it changes, but the echo never comes where it belongs
};
// The failed identification's box: kNoDeviceText, then what the line showed on `port` (as
// TCardLink::PortLabel gives it) and what a person can check. `slowTried`: the datasheet's timing
// was in use or tried, so it is not suggested.
std::string NoDeviceText(MisoSeen seen, const std::string& port, bool slowTried);

// The processor selection's entries, in their order.
inline constexpr const char* kProcessorNames[] = {"AT90S8515", "AT90S4414"};

// What the link takes from the front-end. The objects referred to must outlive the link.
struct LinkServices {
  CardHost& host;
  Clock& clock;                // every wait of the card link
  const VersionInfo* version;  // the byte log's header; null: none
  // Today's date as the byte log's header shows it.
  std::function<std::string()> today;
};

// What a command has written into the card's memories so far: bytes whose write instruction went
// out whole, not image sizes (the flash writer skips 0xFF, an erased byte; the fast path skips what
// the card already holds).
struct WrittenBytes {
  int64_t flash = 0;
  int64_t loader = 0;  // the card loader, into the flash; erased again after its session
  int64_t intEeprom = 0;
  int64_t extEeprom = 0;
  bool lockBits = false;
};

class TCardLink {
  // Before the state that refers to it.
  LptWire lptWire_;

 public:
  explicit TCardLink(const LinkServices& services);
  ~TCardLink();
  TCardLink(const TCardLink&) = delete;
  TCardLink& operator=(const TCardLink&) = delete;

  CardHost& Host() { return host_; }
  CardPrompts& Prompts() { return host_.Prompts(); }
  void SetStatusText(const std::string& text) { host_.StatusText(text); }
  void ProcessMessages() { host_.KeepAlive(); }
  ProgressBar& BarOf(Bar bar) { return bars_[int(bar)]; }
  // Whether the front-end follows the link's steps at `level`: only then is a Detail text worth making.
  bool Follows(DetailLevel level) const { return host_.Verbosity() >= level; }
  void Detail(DetailLevel level, const std::string& text) {
    if (Follows(level)) host_.Detail(level, text);
  }
  // Calls that trace the link's steps for a developer; nothing is recorded in this build.
  void Trace(const std::string&, const std::string&) {}

  // The card's wire, which every line change and every read of MISO goes through; the LPT port's
  // unless another was put in its place, `label` naming it for PortLabel. UseWire(nullptr) goes
  // back to the LPT port's.
  Wire& CardWire() { return *wire_; }
  void UseWire(Wire* wire, std::string label = {}) {
    wire_ = wire ? wire : &lptWire_;
    wireLabel_ = wire ? std::move(label) : std::string();
  }
  // The lines to `latch`, kept in PortLatch.
  void Drive(uint8_t latch) {
    PortLatch = latch;
    if (OnLpt())
      lptWire_.Drive(latch);
    else
      wire_->Drive(latch);
  }

  // MISO now, for a poll or a handshake: the wire's ReadMiso.
  bool ReadMiso() { return OnLpt() ? lptWire_.Read() : wire_->ReadMiso(); }
  // Whether every look at MISO is free (the LPT port): otherwise a caller clocks ahead with
  // samples and looks at them after one flush.
  bool AnswersAtOnce() const { return OnLpt() || wire_->AnswersAtOnce(); }
  // MOSI's level from the next line change on (with the next clock pulse, say).
  void MosiNext(bool high) { PortLatch = lines::WithMosi(PortLatch, high); }
  // MOSI to `high` now, the other lines as they are.
  void DriveMosi(bool high) { Drive(lines::WithMosi(PortLatch, high)); }
  // RESET high, the other lines as they are: the controller runs the program in its flash.
  void RaiseReset() { Drive(PortLatch | lines::kReset); }

  // The line driver and the serial programming instructions (CardLink.cpp).
  void Delay(int ms);
  // One rising and falling edge on XTAL1, with the other lines as they are; nothing under -NOCLK.
  void ClockPulse() {
    if (!PulseClock) return;
    Drive(PortLatch | lines::kXtal1);
    Drive(PortLatch & ~lines::kXtal1);
  }
  void SckHigh();
  void SckLow(bool withClock);
  void SckPulse();
  void ResetPulse();
  void PowerOn();
  void PowerOff();
  // Around each command: the selected port for this program alone (PortBusy when another
  // program keeps it), and given back with its data register at 0. A command begins with the
  // claim: the identification's power cycle and datasheet-timing fallback are armed afresh.
  void ClaimPort();
  void ReleasePort();
  void SendByte(uint8_t value);
  uint8_t ReadByte();
  // ReadByte's clocking, its bits shifted into `slot` by the wire's next flush (at once on the LPT
  // port); `slot` must live until then. Nothing is logged.
  void ReadByteInto(uint32_t& slot);
  bool ProgrammingEnable();
  bool Identify();
  // What the identified card is about to undergo, for the message a locked card gets.
  enum class ChipUse { kProgram, kReadOrVerify };
  bool ReadChipId(ChipUse use = ChipUse::kProgram);
  bool ChipErase();
  bool WriteLockBits();
  // After Write Lock Bits: a reset, Programming Enable and the signature that lock mode 3 shows;
  // reports a failure itself.
  bool VerifyLockBits();
  // One Programming Enable that must echo; reports a card that no longer answers itself.
  bool CheckCardAnswers();
  // "the LPT port /dev/parport0 at 0x0378" (or another wire's label): the port the link drives,
  // for messages.
  std::string PortLabel() const;

  // The writers (Writers.cpp).
  bool DoProgFlash(THexFile* image);
  bool DoProgInt(THexFile* image);
  // The internal EEPROM as read before a chip erase, written back: its bytes other than 0xFF,
  // each confirmed as DoProgInt's are; not counted in Written, since they are the card's own.
  bool RestoreIntEeprom(const std::vector<uint8_t>& bytes);

  // Fast programming's steps (FastLink.cpp): Chip Erase and power-on with the datasheet's waits
  // instead of the standard path's longer ones, and the internal EEPROM read before it is written.
  bool FastChipErase();
  void FastPowerOn();
  void FastResetPulse();
  bool DoProgIntFast(THexFile* image);

  // The readers (Readers.cpp): the identified chip's whole flash and internal EEPROM, progress on
  // the flash and internal bars. Each page ends in a Programming Enable that must echo at once: a
  // page after which the card is out of step is read again, and a card that no longer answers
  // gives an empty memory after its error box. The verifiers compare them with an image and report
  // a difference (beep, error box) by giving false.
  std::vector<uint8_t> ReadFlash();
  std::vector<uint8_t> ReadIntEeprom();
  bool VerifyFlash(THexFile* image);
  bool VerifyIntEeprom(THexFile* image);

  // The byte log (ByteLog.cpp): "kelbyte.log" in the current folder while LogBytes is set.
  void LogByte(const std::string& label, uint8_t value);

  // The card's state.
  // The port component (owned by the engine) and the selected port's base address: the LPT port's
  // wire's, which reads them at each access.
  TLptPort*& LptPort = lptWire_.port;
  uint16_t& BaseAddr = lptWire_.base;
  uint8_t PortLatch = 0;
  uint8_t Signature[3] = {0, 0, 0};
  bool PowerCycleRetry = false;  // one power cycle in each command, for a failing identification
  int32_t FlashPages = 0;
  int32_t FlashPageSize = 0;
  int32_t IntPages = 0;
  int32_t IntPageSize = 0;
  int32_t ExtBlocks = 0;
  int32_t ExtBlockSize = 0;
  FILE* LogFile = nullptr;
  // The three images; created at start-up (null before, or when start-up failed), owned by the
  // engine.
  THexFile* extHex = nullptr;
  THexFile* intHex = nullptr;
  THexFile* flashHex = nullptr;

  // The choices that decide what a command does, as the front-end last set them.
  int ProcessorIndex = 0;               // the processor selection
  bool VerifyAfterProgramming = false;  // Program reads back what it wrote
  bool FastProgramming = false;         // Program takes the fast path
  bool LockBits = false;                // Program ends with the lock bits
  // The identified chip's text ("Atmel AT90S8515 8Kb Flash."), empty while none is.
  std::string ChipIdText;
  // Since the command began.
  WrittenBytes Written;

 private:
  // The link's own instructions, written once over a wire type W: the LPT port's wire, whose
  // type is final, is called directly and inlined, any other through Wire. A virtual call on each
  // port access would cost the link a tenth of its speed (CardLink.cpp).
  bool OnLpt() const { return wire_ == &lptWire_; }
  template <typename W>
  void DriveOn(W& wire, uint8_t latch) {
    PortLatch = latch;
    wire.Drive(latch);
  }
  template <typename W>
  void ClockPulseOn(W& wire);
  template <typename W>
  void SckHighOn(W& wire);
  template <typename W>
  void SckLowOn(W& wire, bool withClock);
  template <typename W>
  void SckPulseOn(W& wire);
  template <typename W>
  void SendByteOn(W& wire, uint8_t value);
  // Any wire but the LPT port's. One whose every answer is a round trip has each bit after the
  // first go onto MOSI with the previous SCK fall.
  void SendByteOther(uint8_t value);
  template <typename W>
  void ReadByteIntoOn(W& wire, uint32_t& result);
  template <typename W>
  uint8_t ReadByteOn(W& wire);
  // Programming Enable's frame clocked out; MISO as sampled after each of its bits, bit n for n.
  template <typename W>
  uint32_t EnableFrameOn(W& wire);
  void ShowChip(int processorIndex, const std::string& text);
  int PhasePulses() const;
  // A memory read page by page, `sendRead` sending each byte's read instruction; progress on `bar`.
  std::vector<uint8_t> ReadPages(Bar bar, int32_t pages, int32_t pageSize,
                                 const std::function<void(int page, int offset)>& sendRead);
  // Supply on with every other line low, after the register has held 0 long enough and before the
  // power-on's reset pulse, with the supply's rise waited out.
  void SupplyOn();
  void ResetPulse(int pulses);
  // RESET high for `pulses` clock pulses and `highMs`, then low for `lowMs`.
  void ResetPulse(int pulses, int highMs, int lowMs);
  void WaitMicros(uint64_t since, uint64_t micros);
  // One internal EEPROM byte written and polled until it reads back (values the polling cannot
  // confirm are given the longest write time instead); false when it never did.
  bool WriteEepromByte(int page, int offset, uint8_t value);
  // The internal EEPROM writer's failure: beep and box; `noneTook`: no byte of it read back.
  void ReportIntFailure(const char* writer, bool noneTook);
  // The three signature bytes, in one flush.
  void ReadSignature(uint8_t (&signature)[3]);

  // On a wire whose every answer is a round trip (Writers.cpp): bytes written with the datasheet's
  // wait held for each, each read back, and the read-backs looked at once a page (after the first
  // byte of a command, at once). A byte that did not read back is written again, from there on
  // with the slowest wait; one that does not read back then fails. `write` and `read` send a
  // byte's write and read instructions. Gives the index of the byte that failed, or -1; `checked`
  // counts the bytes read back as written.
  struct HeldByte {
    int page;
    int offset;
    uint8_t value;
  };
  int WriteHeld(const std::vector<HeldByte>& bytes, bool flash, int& checked);
  // The wait a byte write is given, in microseconds: the datasheet's for the identified chip, or its slowest.
  uint64_t WriteWaitMicros(bool slowest) const;
  // In this command: a byte did not read back after the datasheet's wait, and a byte has read back
  // after the wait in use.
  bool slowWrites_ = false;
  bool heldWritesChecked_ = false;

  CardHost& host_;
  Clock& clock_;
  Wire* wire_ = &lptWire_;
  std::string wireLabel_;
  uint8_t enableEcho_ = 0;  // what the last Programming Enable read back
  // Since when the data register has held 0 by this program's own writes; none while unknown.
  std::optional<uint64_t> offSince_;
  // Every MISO sample of the identification under way, ANDed and ORed.
  uint32_t misoAnd_ = ~0u;
  uint32_t misoOr_ = 0;
  // The card answered only the datasheet's timing in this command (the fallback of Identify).
  bool slowedForCommand_ = false;
  const VersionInfo* version_;
  std::function<std::string()> today_;
  ProgressBar bars_[4];
};
