// Fast programming: a System menu item that is ticked or not, kept in the registry beside the data
// directory so that it holds from run to run.
#include <QAction>

#include "Exception.h"
#include "MainUnit.h"
#include "Registry.h"

namespace {

const QString kKey = "Software\\Tamrick";
const QString kValue = "FastProgramming";

}  // namespace

bool TMainForm::FastProgramming() const { return Fastprogramming1->isChecked(); }

void TMainForm::ReadFastSetting() {
  Fastprogramming1->setChecked(false);
  TRegistry registry(services_.registry, HKEY_LOCAL_MACHINE);
  try {
    if (!registry.OpenKeyReadOnly(kKey)) return;
    // Anything but "1" leaves it off, as it is by default: the standard path stays the default.
    if (registry.ValueExists(kValue)) Fastprogramming1->setChecked(registry.ReadString(kValue) == "1");
    registry.CloseKey();
  } catch (const Exception& error) {
    services_.prompts.Beep();
    services_.prompts.Error(QString::fromStdString(error.Message()));
  }
}

void TMainForm::WriteFastSetting() {
  TRegistry registry(services_.registry, HKEY_LOCAL_MACHINE);
  try {
    static_cast<void>(registry.OpenKey(kKey, true));
    registry.WriteString(kValue, FastProgramming() ? "1" : "0");
    registry.CloseKey();
  } catch (const Exception& error) {
    QString message = QString::fromStdString(error.Message());
    if (services_.registry && !services_.registry->ChangeFailure().empty())
      message += "\n" + QString::fromStdString(services_.registry->ChangeFailure());
    services_.prompts.Beep();
    services_.prompts.Error(message);
  }
}

// The item has already changed its tick; a failed write leaves it as the user set it for the run.
void TMainForm::Fastprogramming1Click() { WriteFastSetting(); }
