// The data directory: the file-open dialog's starting folder, kept in the registry.
#include <optional>

#include "MainUnit.h"
#include "OpenDialog.h"
#include "UserSettings.h"

void TMainForm::ReadDataDir() {
  DataDir = settings::kDefaultDataDir;
  // A damaged settings file was put aside when the store opened: the user learns where it went.
  if (services_.registry) {
    if (const std::string problem = services_.registry->TakeOpenProblem(); !problem.empty()) {
      services_.prompts.Beep();
      services_.prompts.Error(QString::fromStdString(problem));
    }
  }
  settings::Failure failure;
  DataDir = QString::fromLocal8Bit(settings::UserSettings(services_.registry).ReadDataDir(failure));
  if (failure.empty()) return;
  services_.prompts.Beep();
  services_.prompts.Error(QString::fromStdString(failure));
}

void TMainForm::WriteDataDir() {
  const settings::Failure failure =
      settings::UserSettings(services_.registry).Write(settings::kDataDir, DataDir.toLocal8Bit().toStdString());
  if (failure.empty()) return;
  services_.prompts.Beep();
  services_.prompts.Error(QString::fromStdString(failure));
}

void TMainForm::Datadirectory1Click() {
  const std::optional<QString> chosen = services_.prompts.ChooseDirectory(this, DataDir);
  if (!chosen || *chosen == DataDir) return;
  // A write that fails leaves the new directory in use for the rest of the run.
  DataDir = *chosen;
  OpenDialog->InitialDir = DataDir;
  WriteDataDir();
}
