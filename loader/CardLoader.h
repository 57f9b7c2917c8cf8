#pragma once
// The card loaders: a program written into the card's flash that reaches the external EEPROM on
// port B for the PC. Installing one, and the transfers through the standard loader (a byte at a
// time) and the fast loader (a page at a time, with acknowledged compares).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class TCardLink;
class THexFile;

// A loader's link on a wire whose every look at MISO is a round trip: clock pulses with a sample
// after each, flush once, find the edges in the samples afterwards; and the levels some samples
// must show where the pulses were counted blind, checked at the flush.
class SampledPulses {
 public:
  explicit SampledPulses(TCardLink& link) : link_(link) {}
  // `n` pulses, a sample after each.
  void Clock(long n);
  // One sample of MISO as it is now.
  void SampleNow();
  // One pulse whose sample must read `level`; `tag` names it when it does not.
  void Expect(bool level, int tag);
  // The flush: the samples are in. The tag of the first expected level that did not come, or -1.
  int Flush();
  size_t Size() const { return slots_.size(); }
  bool At(size_t i) const { return slots_[i] != 0; }
  // The first sample from `from` on that reads `level`, or Size().
  size_t Find(bool level, size_t from = 0) const;
  void Clear();

 private:
  struct Check {
    size_t slot;
    bool level;
    int tag;
  };
  TCardLink& link_;
  std::deque<uint32_t> slots_;  // a deque: the wire keeps a reference to each until the flush
  std::vector<Check> checks_;
};

class TCardLoader {
 public:
  explicit TCardLoader(TCardLink& link) : link_(link), held_(link) {}

  TCardLink& Link() { return link_; }

  // The standard loader (Loader.cpp).
  bool InstallLoader();
  // InstallLoader with the given loader lines, erasing the chip with `erase` (null: ChipErase).
  bool InstallLoaderImage(const char* const* loaderLines, std::size_t lineCount, bool (TCardLink::*erase)() = nullptr);
  void StartLoader();
  // One byte to the loader; false when the loader ended it so far off the PC's count of pulses
  // that it cannot have sampled the PC's bits.
  bool SendLoaderByte(int value);
  int ReadLoaderByte();
  bool WriteExtEeprom();

  // The fast loader (FastLoader.cpp).
  // Releases RESET and pulses until the fast loader runs.
  void StartFastLoader();
  // The fast loader's handshake: pulses until it is ready and answers it; cycle 0 has just ended.
  void FastLoaderHandshake();
  // One command to the fast loader (with count bytes for commands 2, 3 and 4); its reply.
  int FastLoaderCommand(uint8_t command, int address, const uint8_t* bytes, int count);
  // The external EEPROM byte at the address, through the fast loader.
  int FastLoaderRead(int address);
  bool WriteExtEepromFast();
  // Verify after programming for the fast path, while the fast loader runs: the pages marked in `written` (one
  // flag per 32-byte page) compared again; reports a difference itself.
  bool VerifyFastLoaderMemory(const std::vector<bool>& written);

  // Reading through a loader (LoaderRead.cpp).
  // The first `bytes` bytes of the external EEPROM through the fast loader, which it installs
  // (erasing the controller) and starts; then powers the card off and on and identifies it
  // again, as WriteExtEeprom does. With `expected`, pages that hold its bytes are only compared.
  // A 24C64 that does not answer fails it. False after a failure it has reported.
  bool ReadExtEeprom(int32_t bytes, std::vector<uint8_t>& out, const THexFile* expected = nullptr,
                     const std::string& status = "Reading external eeprom");
  // Verify after the standard path's write: ReadExtEeprom against the image's first `bytes` bytes;
  // a difference is reported (beep, error box) and gives false.
  bool VerifyExtEeprom(THexFile* image, int32_t bytes);
  // With the fast loader running: the bytes from address 0, each page read and then compared
  // (or, with `expected`, compared with its page first); `noEeprom` is the error raised when
  // nothing acknowledges on the bus.
  std::vector<uint8_t> ReadFastLoaderMemory(int32_t bytes, const THexFile* expected, const std::string& status,
                                            const char* noEeprom);
  // With the loader running: the bytes from address 0 by read commands; `status` and the
  // external EEPROM's bar show the block.
  std::vector<uint8_t> ReadLoaderMemory(int32_t bytes, const std::string& status);

 private:
  // On a wire that does not answer at once (Loader.cpp, FastLoader.cpp).
  int ReadLoaderByteHeld();
  // The reply's start pulse looked for from `expected` pulses on (where it comes when the loader does
  // not wait on the 24C64), further in steps that cannot pass it, for up to `searchPulses` more; the
  // reply read.
  int FindReply(long expected, long searchPulses);
  // The samples in; a byte of the command whose edges were not where they were counted is an error.
  void FlushHeld();
  // The checks still pending looked at (after a block of writes).
  void SettleHeld();
  // A check's tag: the command among those held, and what it checks (a byte 0 to 3, the reply's place, its echo).
  int Tag(int kind) const;
  static constexpr int kReplyKind = 4;
  static constexpr int kEchoKind = 5;
  void FastHandshakeHeld();
  // The fast loader's ready found in pulses clocked with MOSI low, overshooting it as the loader waits;
  // its rise relative to the pulses clocked.
  long FindFastReady(long firstWindow);

  TCardLink& link_;
  SampledPulses held_;
  // The standard loader: pulses from now to its next ready (MISO high after the last), when known; the
  // bytes of the command under way.
  std::optional<long> toReady_;
  int sent_[4] = {0, 0, 0, 0};
  // The commands whose checks wait for a flush, and where each one's reply samples begin.
  std::vector<std::array<int, 4>> commandsHeld_;
  std::vector<size_t> echoSlots_;
  int byteInCommand_ = 0;
  // The last reply found came where it was counted; writes are clocked blind to their replies, after
  // a first one of the session that did.
  bool lastReplyOnTime_ = false;
  bool blindWrites_ = false;
  // The fast loader: its next ready's rise relative to the pulses clocked (at the end of the pulse that
  // many on from now; 0 or less: it has risen), when known; the pulses its last work on each command took.
  std::optional<long> fastRise_;
  long fastWork_[8] = {};
  long nextWindow_ = 0;  // the first window of the next ready's search
  long lastWork_ = 0;    // pulses the last search took to the ready
};
