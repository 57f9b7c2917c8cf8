#pragma once
#include <string>

// The modal interactions the card's operations use: beep, message boxes and a Yes/No question.
// Texts are UTF-8. The window's prompts add the file and folder choosers on top.
class CardPrompts {
 public:
  virtual ~CardPrompts() = default;

  virtual void Beep() = 0;                               // the system's simple beep
  virtual void Error(const std::string& text) = 0;        // error icon, OK
  virtual void Information(const std::string& text) = 0;  // information icon, OK
  virtual bool Confirm(const std::string& text) = 0;      // Yes/No; true only for Yes
};
