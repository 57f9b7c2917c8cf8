#pragma once
#include <cstdio>
#include <string>

#include "CardPrompts.h"

class RunLog;

// The card's message boxes on a terminal: errors and notes as lines on standard error (a box's
// further lines indented under its first), a confirmation asked on the terminal (or answered Yes
// up front).
class CliPrompts final : public CardPrompts {
 public:
  // `in` is where answers are read; `interactive` says whether a person is there to give them.
  CliPrompts(std::FILE* err, std::FILE* in, bool interactive) : err_(err), in_(in), interactive_(interactive) {}

  void AnswerYes() { answerYes_ = true; }
  // Called before each box, so a progress line under way is ended first.
  void SetBeforeOutput(void (*hook)(void*), void* context) {
    hook_ = hook;
    context_ = context;
  }
  // Where the lines also go (--log); null: nowhere.
  void SetLog(RunLog* log) { log_ = log; }
  int Errors() const { return errors_; }
  // Boxes are dropped while muted (a run that was interrupted says so itself).
  void Mute() { muted_ = true; }
  void Unmute() { muted_ = false; }

  void Beep() override {}
  void Error(const std::string& text) override;
  void Information(const std::string& text) override;
  bool Confirm(const std::string& text) override;

  void Line(const char* kind, const std::string& text);

 private:
  std::FILE* err_;
  std::FILE* in_;
  bool interactive_;
  bool answerYes_ = false;
  bool muted_ = false;
  int errors_ = 0;
  void (*hook_)(void*) = nullptr;
  void* context_ = nullptr;
  RunLog* log_ = nullptr;
};

// The text with white space cut from both ends and each run of it inside made one blank.
std::string Simplified(const std::string& text);
