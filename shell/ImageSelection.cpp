// Choosing the three images and clearing them.
#include <QCheckBox>
#include <QLabel>
#include <optional>

#include "ClearUnit.h"
#include "Exception.h"
#include "FileRows.h"
#include "FormStyle.h"
#include "HexFileUnit.h"
#include "MainUnit.h"
#include "ModalResult.h"
#include "OpenDialog.h"
#include "StaticText.h"

namespace {

// The rows' order is the shared one.
static_assert(int(TMainForm::ImageSlot::kFlash) == int(frontend::ImageSlot::kFlash) &&
              int(TMainForm::ImageSlot::kInt) == int(frontend::ImageSlot::kInt) &&
              int(TMainForm::ImageSlot::kExt) == int(frontend::ImageSlot::kExt));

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
  const QString traceLabel = QString::fromUtf8(frontend::TraceLabel(frontend::ImageSlot(slot)));
  THexFile& image = *images[int(slot)];
  try {
    ShowImageFile(slot, QString());
    image.LoadFromFile(file.toStdString());
    const QString name = QString::fromStdString(image.FileName());
    ShowImageFile(slot, name);
    SetStatusText(QString::fromStdString(frontend::LoadNote(image)));
  } catch (const Exception& error) {
    const QString message = QString::fromStdString(error.Message());
    if (!traceLabel.isEmpty()) Trace(traceLabel, message);
    services_.prompts.Beep();
    services_.prompts.Error(message);
    return false;
  }
  AddRecentFile(slot, file);
  return true;
}

void TMainForm::ShowImageFile(ImageSlot slot, const QString& file) {
  QLabel* const labels[] = {LbFlash, LbInt, LbExt};
  const frontend::FileText shown = frontend::FileTextOf(frontend::ImageSlot(slot), file.toStdString());
  QLabel* label = labels[int(slot)];
  label->setText(QString::fromStdString(shown.text));
  label->setToolTip(QString::fromStdString(shown.toolTip));
  label->setAccessibleName(QString::fromStdString(shown.accessibleName));
  label->setAccessibleDescription(QString::fromStdString(shown.accessibleDescription));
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
  const frontend::ClearAnswer answer = result == mrAll  ? frontend::ClearAnswer::kAll
                                       : result == mrOk ? frontend::ClearAnswer::kOk
                                                        : frontend::ClearAnswer::kCancel;
  const auto clear = frontend::ImagesToClear(
      answer, {dialog.flashCheck->isChecked(), dialog.intCheck->isChecked(), dialog.extCheck->isChecked()});
  if (clear[0]) ClearFlashImage();
  if (clear[1]) ClearIntImage();
  if (clear[2]) ClearExtImage();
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
