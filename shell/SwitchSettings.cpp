// The System menu's switches, "Verify after programming", "Fast programming" and "Datasheet
// timing": items that are ticked or not, kept in the registry beside the data directory so they
// hold from run to run.
// Verify after programming is on until the user turns it off: a card that did not take a byte is
// better found at the programmer than in the field.
#include <QAction>

#include "LinkOptions.h"
#include "MainUnit.h"
#include "UserSettings.h"

namespace {

void ReadSwitch(RegistryStore* store, Prompts& prompts, QAction* item, const char* value, bool byDefault) {
  settings::Failure failure;
  item->setChecked(settings::UserSettings(store).ReadSwitch(value, byDefault, failure));
  if (failure.empty()) return;
  prompts.Beep();
  prompts.Error(QString::fromStdString(failure));
}

void WriteSwitch(RegistryStore* store, Prompts& prompts, const QAction* item, const char* value) {
  const settings::Failure failure = settings::UserSettings(store).WriteSwitch(value, item->isChecked());
  if (failure.empty()) return;
  prompts.Beep();
  prompts.Error(QString::fromStdString(failure));
}

using settings::kFast;
using settings::kSlow;
using settings::kVerify;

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
