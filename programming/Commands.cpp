// The Program and Erase commands and the window's busy state.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "CommandGuard.h"
#include "Exception.h"
#include "HexFileUnit.h"
#include "MainServices.h"
#include "MainUnit.h"
#include "ProgrammerLines.h"
#include "StaticText.h"
#include "TLpt.h"

using lines::PortError;
using namespace command;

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
  PageControl1->setEnabled(enabled);
  File1->menuAction()->setEnabled(enabled);
  System1->menuAction()->setEnabled(enabled);
  Help1->menuAction()->setEnabled(enabled);
  LbSelFlash->setEnabled(enabled);
  LbSelInt->setEnabled(enabled);
  LbSelExt->setEnabled(enabled);
  ProcessorBox->setEnabled(enabled);
  EepromBox->setEnabled(enabled);
  PortBox->setEnabled(enabled);
  clearBtn->setEnabled(enabled);
  // What start-up disabled for want of a port stays so.
  const bool portOpen = LptPort && LptPort->Active();
  progBtn->setEnabled(enabled && portOpen);
  eraseBtn->setEnabled(enabled && portOpen);
  ChkLock->setEnabled(enabled);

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

bool TMainForm::CheckImagesFit() {
  struct Extent {
    THexFile* image;
    const char* what;
    int32_t bytes;
    QString limit;
  };
  const QString chip = ProcessorBox->currentText();  // ReadChipId selected the identified chip
  // ReadChipId sized the external EEPROM from the selection before it selected the chip: 16
  // blocks for the second item.
  const QString selection = ProcessorBox->itemText(ExtBlocks == 16 ? 1 : 0);
  const int32_t extBytes = ExtBlocks * ExtBlockSize;
  const Extent extents[] = {
      {extHex, "external eeprom", extBytes,
       QString("the %1 bytes written with %2 selected").arg(extBytes).arg(selection)},
      {flashHex, "flash", FlashPages * FlashPageSize,
       QString("the %1's %2 bytes").arg(chip).arg(FlashPages * FlashPageSize)},
      {intHex, "internal eeprom", IntPages * IntPageSize,
       QString("the %1's %2 bytes").arg(chip).arg(IntPages * IntPageSize)},
  };
  QStringList refused;
  for (const Extent& e : extents) {
    if (!e.image->Loaded()) continue;
    for (int32_t address = std::max(e.bytes, 0); address < e.image->Size(); ++address) {
      if (e.image->ByteAt(address >> 8, address & 0xFF) == 0xFF) continue;
      const QString file = QFileInfo(QString::fromStdString(e.image->FileName())).fileName();
      refused.append(QString("The %1 image %2has data at %3, beyond %4.")
                         .arg(e.what, file.isEmpty() ? QString() : "\"" + file + "\" ", Hex4(address), e.limit));
      break;
    }
  }
  if (refused.isEmpty()) return true;
  services_.prompts.Beep();
  services_.prompts.Error(refused.join('\n'));
  return false;
}

void TMainForm::progBtnClick() {
  Prompts& prompts = services_.prompts;
  lastResult_ = CommandResult::kBadInput;
  if (!ImagesReady()) return;
  if (!flashHex->Loaded() && !intHex->Loaded() && !extHex->Loaded()) {
    prompts.Beep();
    prompts.Information("Nothing to do...");
    return;
  }
  bool failed = false;
  bool done = false;
  PortFailure port;
  WithCleanup(
      [&] {
        EnableControls(false);
        SetStatusText("Programming...");
        port.Run(*this, [&] {
          // Fast programming keeps to the datasheet's waits, not the standard path's longer ones.
          const auto erase = [this] { return FastProgramming() ? FastChipErase() : ChipErase(); };
          if (FastProgramming())
            FastPowerOn();
          else
            PowerOn();
          // Nothing is erased before the images are known to fit.
          if (!Identify() || !ReadChipId() || !CheckImagesFit()) {
            failed = true;
          } else {
            if (extHex->Loaded()) {
              if (!erase())
                failed = true;
              else if (!(FastProgramming() ? WriteExtEepromFast() : WriteExtEeprom()))
                failed = true;
              else if (!erase())  // takes the loader out of the flash
                failed = true;
            }
            if (!failed && flashHex->Loaded()) {
              if (!erase()) {
                failed = true;
              } else {
                SetStatusText("Programming flash...");
                failed = !DoProgFlash(flashHex);
                if (!failed && VerifyAfterProgramming()) {
                  SetStatusText("Verifying flash...");
                  failed = !VerifyFlash(flashHex);
                }
              }
            }
            if (!failed && intHex->Loaded()) {
              SetStatusText("Programming internal eeprom...");
              failed = !(FastProgramming() ? DoProgIntFast(intHex) : DoProgInt(intHex));
              if (!failed && VerifyAfterProgramming()) {
                SetStatusText("Verifying internal eeprom...");
                failed = !VerifyIntEeprom(intHex);
              }
            }
            if (!failed && ChkLock->isChecked()) {
              SetStatusText("Programming lockbits...");
              failed = !WriteLockBits() || !VerifyLockBits();
            } else if (!failed) {
              // The read-back polls cannot tell a pulled card from bytes equal to MISO's pull.
              failed = !CheckCardAnswers();
            }
          }
          SetStatusText(failed ? "Programming error." : "Device programmed.");
          done = true;
        });
        if (port.reason) SetStatusText("Programming error.");
      },
      [&] {
        WithCleanup([&] { port.PowerOff(*this); },
                    [&] {
                      intBar->setValue(0);
                      flashBar->setValue(0);
                      extBar->setValue(0);
                      EnableControls(true);
                      lastResult_ = Outcome(port, done && !failed);
                      ShowPortFailure(prompts, *LptPort, PortBox->currentIndex(), BaseAddr, port);
                    });
      });
}

void TMainForm::eraseBtnClick() {
  Prompts& prompts = services_.prompts;
  if (!prompts.Confirm("Do you really want to erase\nflash and EEPROM memory?")) {
    lastResult_ = CommandResult::kCancelled;
    return;
  }
  bool erased = false;
  PortFailure port;
  WithCleanup(
      [&] {
        EnableControls(false);
        SetStatusText("Erasing chip...");
        port.Run(*this, [&] {
          PowerOn();
          try {
            if (Identify() && ChipErase()) {
              SetStatusText("Chip erased...");
              erased = true;
            }
          } catch (const PortError&) {
            throw;
          } catch (const Exception& e) {
            prompts.Error(QString::fromStdString(e.what()));
          }
        });
      },
      [&] {
        WithCleanup([&] { port.PowerOff(*this); },
                    [&] {
                      EnableControls(true);
                      lastResult_ = Outcome(port, erased);
                      ShowPortFailure(prompts, *LptPort, PortBox->currentIndex(), BaseAddr, port);
                    });
      });
}
