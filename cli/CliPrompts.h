#pragma once
#include <QString>
#include <cstdio>

#include "Prompts.h"

// The window's message boxes on a terminal: errors and notes as lines on standard error (a box's
// further lines indented under its first), a confirmation asked on the terminal (or answered Yes
// up front), no file or folder choosers.
class CliPrompts final : public Prompts {
 public:
  // `in` is where answers are read; `interactive` says whether a person is there to give them.
  CliPrompts(std::FILE* err, std::FILE* in, bool interactive) : err_(err), in_(in), interactive_(interactive) {}

  void AnswerYes() { answerYes_ = true; }
  // Called before each box, so a progress line under way is ended first.
  void SetBeforeOutput(void (*hook)(void*), void* context) {
    hook_ = hook;
    context_ = context;
  }
  int Errors() const { return errors_; }
  // Boxes are dropped while muted (a run that was interrupted says so itself).
  void Mute() { muted_ = true; }
  void Unmute() { muted_ = false; }

  void Beep() override {}
  void Error(const QString& text) override;
  void Information(const QString& text) override;
  bool Confirm(const QString& text) override;
  std::optional<QString> OpenFile(QWidget*, const FileOpenRequest&) override { return std::nullopt; }
  std::optional<QString> SaveFile(QWidget*, const FileOpenRequest&) override { return std::nullopt; }
  std::optional<QString> ChooseDirectory(QWidget*, const QString&) override { return std::nullopt; }
  int ExecModal(QDialog&) override { return 0; }

  void Line(const char* kind, const QString& text);

 private:
  std::FILE* err_;
  std::FILE* in_;
  bool interactive_;
  bool answerYes_ = false;
  bool muted_ = false;
  int errors_ = 0;
  void (*hook_)(void*) = nullptr;
  void* context_ = nullptr;
};
