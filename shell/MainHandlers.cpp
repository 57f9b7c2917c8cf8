#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <memory>

#include "Guard.h"
#include "MainUnit.h"
#include "StaticText.h"

// Every handler of the window is connected here, each through Guarded, so that an error
// leaving a handler is shown in an error box and the program goes on.
void TMainForm::ConnectHandlers() {
  Prompts& prompts = services_.prompts;

  connect(Exit1, &QAction::triggered, this, Guarded(prompts, [this] { Exit1Click(); }));
  connect(Datadirectory1, &QAction::triggered, this, Guarded(prompts, [this] { Datadirectory1Click(); }));
  connect(InstallNTPortDrivers1, &QAction::triggered, this, Guarded(prompts, [this] { InstallNTPortDrivers1Click(); }));
  connect(Addportaddress1, &QAction::triggered, this, Guarded(prompts, [this] { Addportaddress1Click(); }));
  connect(Fastprogramming1, &QAction::triggered, this, Guarded(prompts, [this] { Fastprogramming1Click(); }));
  // Only the user's picks: filling the list at start-up selects its first entry without this.
  connect(PortBox, &QComboBox::activated, this, Guarded(prompts, [this] { PortBoxChange(); }));
  connect(progBtn, &QPushButton::clicked, this, Guarded(prompts, [this] { progBtnClick(); }));
  connect(eraseBtn, &QPushButton::clicked, this, Guarded(prompts, [this] { eraseBtnClick(); }));
  connect(ReadCard1, &QAction::triggered, this, Guarded(prompts, [this] { ReadCard1Click(); }));
  connect(VerifyCard1, &QAction::triggered, this, Guarded(prompts, [this] { VerifyCard1Click(); }));
  // Only the user's clicks are remembered; a front end that sets the item for one run is not.
  connect(Verifyafterprogramming1, &QAction::triggered, this,
          Guarded(prompts, [this] { Verifyafterprogramming1Click(); }));
  connect(Datasheettiming1, &QAction::triggered, this, Guarded(prompts, [this] { Datasheettiming1Click(); }));

  // Image selection: each selection text and its menu item load the same image.
  connect(LbSelFlash, &TStaticText::clicked, this, Guarded(prompts, [this] { LbSelFlashClick(); }));
  connect(LoadFlash1, &QAction::triggered, this, Guarded(prompts, [this] { LbSelFlashClick(); }));
  connect(LbSelInt, &TStaticText::clicked, this, Guarded(prompts, [this] { LbSelIntClick(); }));
  connect(LoadInternaleeprom1, &QAction::triggered, this, Guarded(prompts, [this] { LbSelIntClick(); }));
  connect(LbSelExt, &TStaticText::clicked, this, Guarded(prompts, [this] { Load1Click(); }));
  connect(Load1, &QAction::triggered, this, Guarded(prompts, [this] { Load1Click(); }));
  for (TStaticText* text : {LbSelFlash, LbSelInt, LbSelExt}) {
    connect(text, &TStaticText::mouseDown, this, Guarded(prompts, [this, text] { PressText(text); }));
    connect(text, &TStaticText::mouseUp, this, Guarded(prompts, [this, text] { DepressText(text); }));
  }
  connect(clearBtn, &QPushButton::clicked, this, Guarded(prompts, [this] { clearBtnClick(); }));
  connect(Recentfiles1, &QMenu::aboutToShow, this, Guarded(prompts, [this] { RebuildRecentMenu(); }));
  connect(Clearrecent1, &QAction::triggered, this, Guarded(prompts, [this] { Clearrecent1Click(); }));
  ConnectRememberedSettings();
  connect(About1, &QAction::triggered, this, Guarded(prompts, [this] { About1Click(); }));
  connect(this, &TMainForm::LinkNote, this, &TMainForm::SetStatusText);

  // What decides a command's course is read by the engine as the controls stand.
  TCardLink& link = engine_->Link();
  link.ProcessorIndex = ProcessorBox->currentIndex();
  link.LockBits = ChkLock->isChecked();
  link.VerifyAfterProgramming = Verifyafterprogramming1->isChecked();
  link.FastProgramming = Fastprogramming1->isChecked();
  connect(ProcessorBox, &QComboBox::currentIndexChanged, this, [&link](int index) { link.ProcessorIndex = index; });
  connect(ChkLock, &QCheckBox::toggled, this, [&link](bool on) { link.LockBits = on; });
  connect(Verifyafterprogramming1, &QAction::toggled, this, [&link](bool on) { link.VerifyAfterProgramming = on; });
  connect(Fastprogramming1, &QAction::toggled, this, [&link](bool on) { link.FastProgramming = on; });
  // The link takes its timing from the option itself; the window's tick is that option (set at
  // start-up by ReadSlowSetting).
  connect(Datasheettiming1, &QAction::toggled, this, [](bool on) { DatasheetTiming = on; });

  // The page is entered when the window's focus moves into it from a control outside it. The
  // window keeps its last focused control while another window is active, or while the busy
  // state has taken the focus away, so coming back to it is no entry (the status text stays).
  auto lastFocus = std::make_shared<QPointer<QWidget>>();
  connect(qApp, &QApplication::focusChanged, this, Guarded(prompts, [this, lastFocus](QWidget*, QWidget* to) {
            if (!to || to->window() != this) return;
            const QWidget* before = *lastFocus;
            *lastFocus = to;
            if (TabSheet2->isAncestorOf(to) && !(before && TabSheet2->isAncestorOf(before))) TabSheet2Enter();
          }));
}
