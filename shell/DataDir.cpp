// The data directory: the file-open dialog's starting folder, kept in the registry.
#include <optional>

#include "Exception.h"
#include "MainUnit.h"
#include "OpenDialog.h"
#include "Registry.h"
#include "UserSettings.h"

namespace {

const QString kValue = "DataDir";

}  // namespace

void TMainForm::ReadDataDir() {
  DataDir = ".\\";
  // A damaged settings file was put aside when the store opened: the user learns where it went.
  if (services_.registry) {
    if (const std::string problem = services_.registry->TakeOpenProblem(); !problem.empty()) {
      services_.prompts.Beep();
      services_.prompts.Error(QString::fromStdString(problem));
    }
  }
  TRegistry registry(services_.registry, HKEY_CURRENT_USER);
  try {
    if (!OpenSettingForRead(registry, kValue)) return;
    DataDir = registry.ReadString(kValue);
    registry.CloseKey();
  } catch (const Exception& error) {
    services_.prompts.Beep();
    services_.prompts.Error(QString::fromStdString(error.Message()));
  }
}

void TMainForm::WriteDataDir() {
  TRegistry registry(services_.registry, HKEY_CURRENT_USER);
  try {
    OpenSettingsForWrite(registry);
    registry.WriteString(kValue, DataDir);
    registry.CloseKey();
  } catch (const Exception& error) {
    QString message = QString::fromStdString(error.Message());
    // The store's own account names the file and the reason, which the registry layer's text does not.
    if (services_.registry && !services_.registry->ChangeFailure().empty())
      message += "\n" + QString::fromStdString(services_.registry->ChangeFailure());
    services_.prompts.Beep();
    services_.prompts.Error(message);
  }
}

void TMainForm::Datadirectory1Click() {
  const std::optional<QString> chosen = services_.prompts.ChooseDirectory(this, DataDir);
  if (!chosen || *chosen == DataDir) return;
  // A write that fails leaves the new directory in use for the rest of the run.
  DataDir = *chosen;
  OpenDialog->InitialDir = DataDir;
  WriteDataDir();
}
