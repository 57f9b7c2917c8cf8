#pragma once
#include <QString>
#include <optional>

class QDialog;
class QWidget;

// What the file-open dialog is asked to show: filter in the "Name|*.ext|Name|*.*" form,
// the folder it starts in and the file name it proposes.
struct FileOpenRequest {
  QString filter;
  QString initialDir;
  QString fileName;
};

// Every modal interaction with the user goes through this, so tests can script the answers.
class Prompts {
public:
  virtual ~Prompts() = default;

  virtual void Beep() = 0;  // the system's simple beep
  virtual void Error(const QString& text) = 0;        // error icon, OK
  virtual void Information(const QString& text) = 0;  // information icon, OK
  virtual bool Confirm(const QString& text) = 0;      // Yes/No; true only for Yes
  // The chosen file, or nothing when the user cancels.
  virtual std::optional<QString> OpenFile(QWidget* parent, const FileOpenRequest& request) = 0;
  // The file to write (a file that exists was confirmed for replacing), or nothing on cancel.
  virtual std::optional<QString> SaveFile(QWidget* parent, const FileOpenRequest& request) = 0;
  // The chosen directory, or nothing when the user cancels.
  virtual std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) = 0;
  // Runs a dialog modally (the Clear files and About dialogs) and returns its result code.
  virtual int ExecModal(QDialog& dialog) = 0;
};
