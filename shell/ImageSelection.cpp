// Choosing the three images and clearing them.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QStringList>
#include <optional>

#include "ClearUnit.h"
#include "Exception.h"
#include "FormStyle.h"
#include "HexFileUnit.h"
#include "ImageFormat.h"
#include "MainUnit.h"
#include "ModalResult.h"
#include "OpenDialog.h"
#include "StaticText.h"

namespace {

// Records with a wrong checksum load as they stand (people patch bytes of these files by hand), and so
// does a file without its end record, and one without records as a raw binary; the status bar says so,
// and a clean load takes an older such note away.
QString LoadNote(const THexFile& image) {
  const int bad = image.BadChecksumCount();
  QStringList faults;
  if (bad > 0) faults << QStringLiteral("%1 %2 with a wrong checksum").arg(bad).arg(bad == 1 ? "record" : "records");
  if (image.EndRecordMissing()) faults << QStringLiteral("no end record");
  // A text file chosen by mistake would be programmed as its characters.
  if (image.Format() == ImageFormat::kBinary && FormatOfName(image.FileName()) != ImageFormat::kBinary)
    faults << QStringLiteral("no records (its bytes taken as a raw binary from address 0)");
  if (faults.isEmpty()) return QString();
  return QStringLiteral("%1: %2, loaded as written%3.")
      .arg(QFileInfo(QString::fromStdString(image.FileName())).fileName(), faults.join(QStringLiteral(" and ")),
           image.EndRecordMissing() ? QStringLiteral(" (the file may be cut short)") : QString());
}

// The file chosen in the shared open dialog, loaded into the slot's image.
void ChooseAndLoad(TMainForm& form, Prompts& prompts, TMainForm::ImageSlot slot) {
  form.OpenDialog->FileName = QString();
  const std::optional<QString> chosen = prompts.OpenFile(&form, form.OpenDialog->Request());
  if (chosen) form.LoadImage(slot, *chosen);
}

}  // namespace

// The file text is emptied first, so after a failed load it names no file whose image Program
// would skip.
bool TMainForm::LoadImage(ImageSlot slot, const QString& file) {
  if (!ImagesReady()) return false;
  THexFile* const images[] = {engine_->FlashImage(), engine_->IntImage(), engine_->ExtImage()};
  // The external image's failures are not traced.
  const QString traceLabels[] = {"LbSelFlash", "LbSelInt", QString()};
  THexFile& image = *images[int(slot)];
  try {
    ShowImageFile(slot, QString());
    image.LoadFromFile(file.toStdString());
    const QString name = QString::fromStdString(image.FileName());
    ShowImageFile(slot, name);
    SetStatusText(LoadNote(image));
  } catch (const Exception& error) {
    const QString message = QString::fromStdString(error.Message());
    if (!traceLabels[int(slot)].isEmpty()) Trace(traceLabels[int(slot)], message);
    services_.prompts.Beep();
    services_.prompts.Error(message);
    return false;
  }
  AddRecentFile(slot, file);
  return true;
}

void TMainForm::ShowImageFile(ImageSlot slot, const QString& file) {
  QLabel* const labels[] = {LbFlash, LbInt, LbExt};
  const char* const rows[] = {"Flash file", "Int. eeprom file", "Ext. eeprom file"};
  QLabel* label = labels[int(slot)];
  label->setText(file);
  label->setToolTip(file);  // a long path is cut off at the label's edge
  // A screen reader names the row and its file; the description tells what the keys do.
  label->setAccessibleName(
      QStringLiteral("%1: %2").arg(rows[int(slot)], file.isEmpty() ? "none" : QFileInfo(file).fileName()));
  label->setAccessibleDescription((file.isEmpty() ? QString() : file + ". ") +
                                  "Enter or Space chooses a file; a file dropped here is loaded.");
}

void TMainForm::LbSelFlashClick() {
  if (ImagesReady()) ChooseAndLoad(*this, services_.prompts, ImageSlot::kFlash);
}

void TMainForm::LbSelIntClick() {
  if (ImagesReady()) ChooseAndLoad(*this, services_.prompts, ImageSlot::kInt);
}

void TMainForm::Load1Click() {
  if (ImagesReady()) ChooseAndLoad(*this, services_.prompts, ImageSlot::kExt);
}

void TMainForm::PressText(QObject* sender) {
  if (auto* text = qobject_cast<TStaticText*>(sender)) form::SetTextColour(text, form::kNavy);
}

void TMainForm::DepressText(QObject* sender) {
  if (auto* text = qobject_cast<TStaticText*>(sender)) form::SetTextColour(text, form::kBlue);
}

void TMainForm::clearBtnClick() {
  if (!ImagesReady()) return;
  TClearForm dialog(this);
  const int result = services_.prompts.ExecModal(dialog);
  if (result == mrAll) {
    ClearFlashImage();
    ClearIntImage();
    ClearExtImage();
  } else if (result == mrOk) {
    if (dialog.flashCheck->isChecked()) ClearFlashImage();
    if (dialog.intCheck->isChecked()) ClearIntImage();
    if (dialog.extCheck->isChecked()) ClearExtImage();
  }
}

void TMainForm::ClearFlashImage() {
  engine_->FlashImage()->Clear();
  ShowImageFile(ImageSlot::kFlash, QString());
}

void TMainForm::ClearIntImage() {
  engine_->IntImage()->Clear();
  ShowImageFile(ImageSlot::kInt, QString());
}

void TMainForm::ClearExtImage() {
  engine_->ExtImage()->Clear();
  ShowImageFile(ImageSlot::kExt, QString());
}
