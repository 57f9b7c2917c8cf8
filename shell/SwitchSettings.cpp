// The System menu's switches, "Verify after programming", "Fast programming" and "Datasheet
// timing": items that are ticked or not, kept in the registry beside the data directory so they
// hold from run to run.
// Verify after programming is on until the user turns it off: a card that did not take a byte is
// better found at the programmer than in the field.
#include <QAction>

#include "Exception.h"
#include "LinkOptions.h"
#include "MainUnit.h"
#include "Registry.h"
#include "UserSettings.h"

namespace {

// A stored "1" ticks the item and any other stored text (one written by hand, say) leaves it off;
// with nothing stored, or a value that cannot be read, it keeps its default.
void ReadSwitch(RegistryStore* store, Prompts& prompts, QAction* item, const QString& value, bool byDefault) {
  item->setChecked(byDefault);
  TRegistry registry(store, HKEY_CURRENT_USER);
  try {
    if (!OpenSettingForRead(registry, value)) return;
    item->setChecked(registry.ReadString(value) == "1");
    registry.CloseKey();
  } catch (const Exception& error) {
    prompts.Beep();
    prompts.Error(QString::fromStdString(error.Message()));
  }
}

void WriteSwitch(RegistryStore* store, Prompts& prompts, const QAction* item, const QString& value) {
  TRegistry registry(store, HKEY_CURRENT_USER);
  try {
    OpenSettingsForWrite(registry);
    registry.WriteString(value, item->isChecked() ? "1" : "0");
    registry.CloseKey();
  } catch (const Exception& error) {
    QString message = QString::fromStdString(error.Message());
    if (store && !store->ChangeFailure().empty()) message += "\n" + QString::fromStdString(store->ChangeFailure());
    prompts.Beep();
    prompts.Error(message);
  }
}

const QString kVerify = "VerifyAfterProgramming";
const QString kFast = "FastProgramming";
const QString kSlow = "DatasheetTiming";

}  // namespace

bool TMainForm::VerifyAfterProgramming() const { return Verifyafterprogramming1->isChecked(); }
void TMainForm::ReadVerifySetting() {
  ReadSwitch(services_.registry, services_.prompts, Verifyafterprogramming1, kVerify, true);
}
void TMainForm::WriteVerifySetting() {
  WriteSwitch(services_.registry, services_.prompts, Verifyafterprogramming1, kVerify);
}

bool TMainForm::FastProgramming() const { return Fastprogramming1->isChecked(); }
void TMainForm::ReadFastSetting() { ReadSwitch(services_.registry, services_.prompts, Fastprogramming1, kFast, false); }
void TMainForm::WriteFastSetting() { WriteSwitch(services_.registry, services_.prompts, Fastprogramming1, kFast); }

// -SLOWCLK ticks the item for this run without storing the tick: a start writes nothing.
void TMainForm::ReadSlowSetting() {
  const bool commandLine = DatasheetTiming;
  ReadSwitch(services_.registry, services_.prompts, Datasheettiming1, kSlow, false);
  if (commandLine) Datasheettiming1->setChecked(true);
  DatasheetTiming = Datasheettiming1->isChecked();
}
void TMainForm::WriteSlowSetting() { WriteSwitch(services_.registry, services_.prompts, Datasheettiming1, kSlow); }

// The item has already changed its tick when these run; a failed write leaves it as the user set
// it for the rest of the run.
void TMainForm::Verifyafterprogramming1Click() { WriteVerifySetting(); }
void TMainForm::Fastprogramming1Click() { WriteFastSetting(); }
void TMainForm::Datasheettiming1Click() { WriteSlowSetting(); }
