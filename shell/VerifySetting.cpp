// Verify after programming: a System menu item that is ticked or not, kept in the registry
// beside the data directory so that it holds from run to run.
#include <QAction>

#include "Exception.h"
#include "MainUnit.h"
#include "Registry.h"

namespace {

const QString kKey = "Software\\Tamrick";
const QString kValue = "VerifyAfterProgramming";

}  // namespace

bool TMainForm::VerifyAfterProgramming() const { return Verifyafterprogramming1->isChecked(); }

void TMainForm::ReadVerifySetting() {
  Verifyafterprogramming1->setChecked(false);
  TRegistry registry(services_.registry, HKEY_LOCAL_MACHINE);
  try {
    if (!registry.OpenKeyReadOnly(kKey)) return;
    // Anything but "1" (a value written by hand, say) leaves it off, as it is by default.
    if (registry.ValueExists(kValue)) Verifyafterprogramming1->setChecked(registry.ReadString(kValue) == "1");
    registry.CloseKey();
  } catch (const Exception& error) {
    services_.prompts.Beep();
    services_.prompts.Error(QString::fromStdString(error.Message()));
  }
}

void TMainForm::WriteVerifySetting() {
  TRegistry registry(services_.registry, HKEY_LOCAL_MACHINE);
  try {
    static_cast<void>(registry.OpenKey(kKey, true));
    registry.WriteString(kValue, VerifyAfterProgramming() ? "1" : "0");
    registry.CloseKey();
  } catch (const Exception& error) {
    QString message = QString::fromStdString(error.Message());
    if (services_.registry && !services_.registry->ChangeFailure().empty())
      message += "\n" + QString::fromStdString(services_.registry->ChangeFailure());
    services_.prompts.Beep();
    services_.prompts.Error(message);
  }
}

// The item has already changed its tick when this runs; a failed write leaves it as the user set it
// for the rest of the run.
void TMainForm::Verifyafterprogramming1Click() { WriteVerifySetting(); }
