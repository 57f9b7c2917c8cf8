#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "Prompts.h"

// Test double: records every prompt in order and answers from queues the test fills.
// With nothing queued it answers like a user who backs out: No, Cancel, dialog rejected.
class ScriptedPrompts final : public Prompts {
 public:
  struct Call {
    QString kind;  // "beep", "error", "information", "confirm", "openFile", "saveFile", "chooseDirectory",
                   // "modal"
    QString text;  // message text, start folder, or the dialog's objectName
    bool operator==(const Call&) const = default;
  };

  void Beep() override;
  using Prompts::Confirm;
  using Prompts::Error;
  using Prompts::Information;
  void Error(const std::string& text) override;
  void Information(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  std::optional<QString> OpenFile(QWidget* parent, const FileOpenRequest& request) override;
  std::optional<QString> SaveFile(QWidget* parent, const FileOpenRequest& request) override;
  std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) override;
  int ExecModal(QDialog& dialog) override;

  std::deque<bool> confirmAnswers;
  std::deque<std::optional<QString>> fileAnswers;
  std::deque<std::optional<QString>> saveAnswers;
  std::deque<std::optional<QString>> directoryAnswers;
  // Each gets the dialog (to tick its boxes, read its labels) and returns its result code.
  std::deque<std::function<int(QDialog&)>> modalAnswers;

  // Sees every call before it is recorded: a test can look at the window when a box appears, or
  // throw to play a prompt that fails (a call that throws is not recorded).
  std::function<void(const Call&)> onCall;

  std::vector<Call> calls;
  std::vector<FileOpenRequest> fileRequests;
  std::vector<FileOpenRequest> saveRequests;

  // The calls of one kind, in order; e.g. Texts("error").
  std::vector<QString> Texts(const QString& kind) const;

 private:
  void Record(const QString& kind, const QString& text);
};
