// The data directory: the file-open dialog's starting folder, kept in the registry.
#include <optional>

#include "Exception.h"
#include "MainUnit.h"
#include "OpenDialog.h"
#include "Registry.h"

namespace {

const QString kKey = "Software\\Tamrick";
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
  TRegistry registry(services_.registry, HKEY_LOCAL_MACHINE);
  try {
    // Read access is enough, so a user without administrator rights gets the setting too.
    if (!registry.OpenKeyReadOnly(kKey)) return;
    if (registry.ValueExists(kValue)) DataDir = registry.ReadString(kValue);
    registry.CloseKey();
  } catch (const Exception& error) {
    services_.prompts.Beep();
    services_.prompts.Error(QString::fromStdString(error.Message()));
  }
}

void TMainForm::WriteDataDir() {
  TRegistry registry(services_.registry, HKEY_LOCAL_MACHINE);
  try {
    // A key that cannot be opened or created is reported by the write, with the registry's message.
    static_cast<void>(registry.OpenKey(kKey, true));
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
