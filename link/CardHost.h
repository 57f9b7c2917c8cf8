#pragma once
// What the card engine needs of the front-end that shows it: the window's controls, or the
// command line's lines on a terminal.
#include <string>

#include "CardPrompts.h"

// The progress bars: identification's, and one per memory.
enum class Bar { kInit, kFlash, kInt, kExt };

// How closely a front-end follows the link's steps: each identification attempt, each phase of a
// command and each external EEPROM block (kSteps), and each page as well (kPages).
enum class DetailLevel { kNone, kSteps, kPages };

class CardHost {
 public:
  virtual ~CardHost() = default;

  // The one status text, shown at once even while the engine keeps the thread busy.
  virtual void StatusText(const std::string& text) = 0;
  // A bar's maximum changed (its minimum is always 0).
  virtual void BarRange(Bar bar, int maximum) = 0;
  // A bar's position changed; maximum is the one it counts against.
  virtual void Progress(Bar bar, int value, int maximum) = 0;
  virtual void ShowBar(Bar bar, bool shown) = 0;
  // The identified chip: its processor entry (-1: the selection stays) and its text ("": none).
  virtual void ChipIdentity(int processorIndex, const std::string& text) = 0;
  // Outermost command start (true) and end (false): controls off, a busy cursor, closing held.
  virtual void Busy(bool busy) = 0;
  // A point in a long operation where the front-end may handle its own events.
  virtual void KeepAlive() = 0;
  // Something about the link a person should know once.
  virtual void Note(const std::string& text) = 0;
  // The byte log has just been opened, by a debug build or not.
  virtual void ByteLogOpened(bool debugBuild) = 0;
  virtual CardPrompts& Prompts() = 0;
  // The level Detail is called for; a front-end that shows none keeps the default.
  virtual DetailLevel Verbosity() const { return DetailLevel::kNone; }
  // One step of the link at `level` (never above Verbosity), as a line of text.
  virtual void Detail(DetailLevel, const std::string&) {}
};

// A host that shows nothing and answers No, for programs and tests that watch only part of it.
class SilentCardHost : public CardHost, public CardPrompts {
 public:
  void StatusText(const std::string&) override {}
  void BarRange(Bar, int) override {}
  void Progress(Bar, int, int) override {}
  void ShowBar(Bar, bool) override {}
  void ChipIdentity(int, const std::string&) override {}
  void Busy(bool) override {}
  void KeepAlive() override {}
  void Note(const std::string&) override {}
  void ByteLogOpened(bool) override {}
  CardPrompts& Prompts() override { return *this; }
  void Beep() override {}
  void Error(const std::string&) override {}
  void Information(const std::string&) override {}
  bool Confirm(const std::string&) override { return false; }
};
