#pragma once
#include <QString>
#include <optional>
#include <string>

#include "CardPrompts.h"

class QDialog;
class QWidget;

// What the file-open dialog is asked to show: filter in the "Name|*.ext|Name|*.*" form,
// the folder it starts in and the file name it proposes.
struct FileOpenRequest {
  QString filter;
  QString initialDir;
  QString fileName;
};

// Every modal interaction of the window goes through this, so tests can script the answers: the
// card's prompts, and the window's file and folder choosers and dialogs.
class Prompts : public CardPrompts {
public:
  using CardPrompts::Confirm;
  using CardPrompts::Error;
  using CardPrompts::Information;
  void Error(const QString& text) { Error(text.toStdString()); }
  void Error(const char* text) { Error(std::string(text)); }
  void Information(const QString& text) { Information(text.toStdString()); }
  void Information(const char* text) { Information(std::string(text)); }
  bool Confirm(const QString& text) { return Confirm(text.toStdString()); }
  bool Confirm(const char* text) { return Confirm(std::string(text)); }

  // The chosen file, or nothing when the user cancels.
  virtual std::optional<QString> OpenFile(QWidget* parent, const FileOpenRequest& request) = 0;
  // The file to write (a file that exists was confirmed for replacing), or nothing on cancel.
  virtual std::optional<QString> SaveFile(QWidget* parent, const FileOpenRequest& request) = 0;
  // The chosen directory, or nothing when the user cancels.
  virtual std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) = 0;
  // Runs a dialog modally (the Clear files and About dialogs) and returns its result code.
  virtual int ExecModal(QDialog& dialog) = 0;
};
