#pragma once
#include "Prompts.h"

// The real prompts: message boxes, file and directory dialogs, the application beep.
class QtPrompts final : public Prompts {
public:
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
};

// "Hex files|*.hex|All files|*.*" -> "Hex files (*.hex *.HEX);;All files (*.*)"
QString QtFileFilter(const QString& pipeFilter);

// Where a file or directory dialog starts for a stored folder: the folder itself, or the current
// directory for the default ".\" and for a folder that no longer exists.
QString DialogStartFolder(const QString& folder);
