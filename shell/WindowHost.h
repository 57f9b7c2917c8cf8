#pragma once
#include <string>

#include "CardHost.h"

class QProgressBar;
class TMainForm;

// The card engine's host in the window: the status bar, the progress bars, the chip's label and
// the processor selection, the busy state, and the window's prompts.
class WindowHost final : public CardHost {
 public:
  explicit WindowHost(TMainForm& form, CardPrompts& prompts) : form_(form), prompts_(prompts) {}

  void StatusText(const std::string& text) override;
  void BarRange(Bar bar, int maximum) override;
  void Progress(Bar bar, int value, int maximum) override;
  void ShowBar(Bar bar, bool shown) override;
  void ChipIdentity(int processorIndex, const std::string& text) override;
  void Busy(bool busy) override;
  void KeepAlive() override;
  void Note(const std::string& text) override;
  void ByteLogOpened(bool debugBuild) override;
  CardPrompts& Prompts() override { return prompts_; }

 private:
  QProgressBar* BarWidget(Bar bar) const;

  TMainForm& form_;
  CardPrompts& prompts_;
};
