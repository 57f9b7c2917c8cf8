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

// The file chosen in the shared open dialog, loaded into `image`; `label` shows its name. The label
// is emptied first, so after a failed load it names no file whose image Program would skip.
void ChooseAndLoad(TMainForm& form, Prompts& prompts, THexFile& image, QLabel* label, const QString& traceLabel) {
  form.OpenDialog->FileName = QString();
  const std::optional<QString> chosen = prompts.OpenFile(&form, form.OpenDialog->Request());
  if (!chosen) return;
  try {
    label->setText(QString());
    label->setToolTip(QString());
    image.LoadFromFile(chosen->toStdString());
    const QString name = QString::fromStdString(image.FileName());
    label->setText(name);
    label->setToolTip(name);  // a long path is cut off at the label's edge
    form.SetStatusText(LoadNote(image));
  } catch (const Exception& error) {
    const QString message = QString::fromStdString(error.Message());
    if (!traceLabel.isEmpty()) form.Trace(traceLabel, message);
    prompts.Beep();
    prompts.Error(message);
  }
}

}  // namespace

void TMainForm::LbSelFlashClick() {
  if (ImagesReady()) ChooseAndLoad(*this, services_.prompts, *engine_->FlashImage(), LbFlash, "LbSelFlash");
}

void TMainForm::LbSelIntClick() {
  if (ImagesReady()) ChooseAndLoad(*this, services_.prompts, *engine_->IntImage(), LbInt, "LbSelInt");
}

void TMainForm::Load1Click() {
  // The external image's failures are not traced.
  if (ImagesReady()) ChooseAndLoad(*this, services_.prompts, *engine_->ExtImage(), LbExt, QString());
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
  LbFlash->setText(QString());
  LbFlash->setToolTip(QString());
}

void TMainForm::ClearIntImage() {
  engine_->IntImage()->Clear();
  LbInt->setText(QString());
  LbInt->setToolTip(QString());
}

void TMainForm::ClearExtImage() {
  engine_->ExtImage()->Clear();
  LbExt->setText(QString());
  LbExt->setToolTip(QString());
}
