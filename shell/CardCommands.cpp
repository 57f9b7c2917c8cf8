// The card's handlers (Program, Erase, Read card, Verify card) over the engine, the window's busy
// state, and the engine's host in the window.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <optional>

#include "CardCommandRules.h"
#include "HexFileUnit.h"
#include "MainServices.h"
#include "MainUnit.h"
#include "ModalResult.h"
#include "PortChoice.h"
#include "ReadUnit.h"
#include "StaticText.h"
#include "TLpt.h"
#include "WindowHost.h"

namespace {

// Present while the window is busy. A command uses the card and the window's state until its
// cleanup, and lets the window process messages meanwhile: a close asked for then (close box,
// Alt+F4, Exit) is held back and carried out once the command has powered the card down.
class BusyState final : public QObject {
 public:
  explicit BusyState(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

  bool CloseHeld() const { return closeHeld_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Close) {
      event->ignore();
      closeHeld_ = true;
      return true;
    }
    return false;
  }

 private:
  QWidget* window_;
  bool closeHeld_ = false;
};

}  // namespace

void TMainForm::EnableControls(bool enabled) {
  const frontend::ControlStates states = frontend::ControlsFor(enabled, engine_->PortOpen());
  PageControl1->setEnabled(states.page);
  File1->menuAction()->setEnabled(states.menus);
  System1->menuAction()->setEnabled(states.menus);
  Help1->menuAction()->setEnabled(states.menus);
  LbSelFlash->setEnabled(states.fileTexts);
  LbSelInt->setEnabled(states.fileTexts);
  LbSelExt->setEnabled(states.fileTexts);
  ProcessorBox->setEnabled(states.lists);
  EepromBox->setEnabled(states.lists);
  PortBox->setEnabled(states.lists);
  clearBtn->setEnabled(states.clearFiles);
  progBtn->setEnabled(states.program);
  eraseBtn->setEnabled(states.erase);
  ChkLock->setEnabled(states.lockbits);

  BusyState* busy = nullptr;
  for (QObject* child : children())
    if (auto* state = dynamic_cast<BusyState*>(child)) busy = state;
  if (!enabled) {
    if (busy) return;  // already busy: the cursor and the held close stay as they are
    const QCursor* current = QApplication::overrideCursor();
    SavedCursor = static_cast<int16_t>(current ? current->shape() : Qt::ArrowCursor);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    new BusyState(this);
    return;
  }
  if (!busy) return;  // not busy: there is no cursor of ours to take back
  QApplication::restoreOverrideCursor();
  const bool closeHeld = busy->CloseHeld();
  delete busy;
  // Queued, so the command's handler has returned before the window goes.
  if (closeHeld) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::progBtnClick() { engine_->Program(); }

void TMainForm::eraseBtnClick() { engine_->Erase(); }

void TMainForm::ReadCard1Click() {
  Prompts& prompts = services_.prompts;
  TReadForm dialog(this);
  if (prompts.ExecModal(dialog) != mrOk) return;
  const struct {
    QCheckBox* box;
    std::string TCardEngine::ReadFiles::*file;
    const char* proposal;
  } memories[] = {
      {dialog.flashCheck, &TCardEngine::ReadFiles::flash, frontend::kReadProposals[0]},
      {dialog.intCheck, &TCardEngine::ReadFiles::intEeprom, frontend::kReadProposals[1]},
      {dialog.extCheck, &TCardEngine::ReadFiles::extEeprom, frontend::kReadProposals[2]},
  };
  if (dialog.extCheck->isChecked() && !prompts.Confirm(frontend::kEraseQuestion)) return;
  TCardEngine::ReadFiles files;
  bool any = false;
  for (const auto& m : memories) {
    if (!m.box->isChecked()) continue;
    // A cancelled save dialog cancels the read before the card is touched.
    const std::optional<QString> chosen = prompts.SaveFile(this, {frontend::kReadFilter, DataDir, m.proposal});
    if (!chosen) return;
    files.*m.file = chosen->toStdString();
    any = true;
  }
  if (any) engine_->ReadCard(files);
}

void TMainForm::VerifyCard1Click() {
  Prompts& prompts = services_.prompts;
  TCardEngine& engine = *engine_;
  engine.EndedBefore(CommandResult::kBadInput);
  if (!engine.ImagesReady()) return;
  const THexFile* images[] = {engine.FlashImage(), engine.IntImage(), engine.ExtImage()};
  const frontend::VerifyStep step =
      frontend::VerifyStepFor(images[0]->Loaded(), images[1]->Loaded(), images[2]->Loaded());
  if (step == frontend::VerifyStep::kNothingToDo) {
    prompts.Beep();
    prompts.Information(frontend::kNothingToVerify);
    return;
  }
  if (step == frontend::VerifyStep::kConfirmErase && !prompts.Confirm(frontend::kEraseQuestion)) {
    engine.EndedBefore(CommandResult::kCancelled);
    return;
  }
  engine.VerifyCard();
}

QProgressBar* WindowHost::BarWidget(Bar bar) const {
  switch (bar) {
    case Bar::kInit:
      return form_.initBar;
    case Bar::kFlash:
      return form_.flashBar;
    case Bar::kInt:
      return form_.intBar;
    case Bar::kExt:
      break;
  }
  return form_.extBar;
}

void WindowHost::StatusText(const std::string& text) { form_.SetStatusText(QString::fromStdString(text)); }
void WindowHost::BarRange(Bar bar, int maximum) { BarWidget(bar)->setMaximum(maximum); }
void WindowHost::Progress(Bar bar, int value, int) { BarWidget(bar)->setValue(value); }
void WindowHost::ShowBar(Bar bar, bool shown) { BarWidget(bar)->setVisible(shown); }

void WindowHost::ChipIdentity(int processorIndex, const std::string& text) {
  if (processorIndex >= 0) form_.ProcessorBox->setCurrentIndex(processorIndex);
  form_.chipidLabel->setText(QString::fromStdString(text));
}

void WindowHost::Busy(bool busy) { form_.EnableControls(!busy); }
void WindowHost::KeepAlive() { QCoreApplication::processEvents(); }
void WindowHost::Note(const std::string& text) { emit form_.LinkNote(QString::fromStdString(text)); }

void WindowHost::ByteLogOpened(bool debugBuild) {
  if (debugBuild) form_.setWindowTitle("DebugBuild");
}
