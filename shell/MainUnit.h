#pragma once
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "CardEngine.h"
#include "MainServices.h"
#include "Options.h"

class QAction;
class QCheckBox;
class QComboBox;
class QEvent;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QMimeData;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QWidget;
class TOpenDialog;
class TStaticText;
class TLptPort;
class THexFile;
class WindowHost;

// The main window: the form, its controls and handlers. The card engine it owns holds the port
// component, the three images and the card link; the card's handlers run its commands, and its
// host (WindowHost) shows what they do in the controls. Each handler is defined in the source file
// named above its group.
class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  using CommandResult = ::CommandResult;

  explicit TMainForm(MainFormServices& services, QWidget* parent = nullptr);
  ~TMainForm() override;

  // The status bar shows a single text. Setting it repaints the bar at once, so the text is
  // visible while a long card operation keeps the window's thread busy.
  void SetStatusText(const QString& text);
  QString StatusText() const;

  // The card engine the handlers drive; what its last command came to.
  TCardEngine& Engine() { return *engine_; }
  CommandResult LastResult() const { return engine_->LastResult(); }

  // Controls, menus and pictures; each member and its objectName carry the same name.
  QWidget* ClientArea;  // the central widget: the client area between menu bar and status bar
  QFrame* Bevel1;
  QTabWidget* PageControl1;
  QWidget* TabSheet2;
  QFrame* Bevel2;
  TStaticText* LbSelFlash;
  TStaticText* LbSelInt;
  TStaticText* LbSelExt;
  QLabel* LbFlash;
  QLabel* LbInt;
  QLabel* LbExt;
  QPushButton* clearBtn;
  QFrame* Bevel3;
  QLabel* Label1;
  QComboBox* ProcessorBox;
  QLabel* Label2;
  QComboBox* EepromBox;
  QLabel* Label3;
  QComboBox* PortBox;
  QCheckBox* ChkLock;
  QLabel* Label6;
  QProgressBar* initBar;
  QLabel* Label4;
  QProgressBar* flashBar;
  QLabel* Label5;
  QProgressBar* intBar;
  QLabel* Label9;
  QProgressBar* extBar;
  QLabel* chipidLabel;
  QPushButton* progBtn;
  QPushButton* eraseBtn;
  QStatusBar* StatusBar1;

  QMenuBar* MainMenu;
  QMenu* File1;
  QAction* Load1;
  QAction* LoadFlash1;
  QAction* LoadInternaleeprom1;
  QMenu* Recentfiles1;    // the last files loaded into each memory, filled as it opens
  QAction* Clearrecent1;  // its last item
  QAction* N2;
  QAction* ReadCard1;
  QAction* VerifyCard1;
  QAction* N1;
  QAction* Exit1;
  QMenu* System1;
  QAction* InstallNTPortDrivers1;
  QAction* Addportaddress1;  // the Windows families, on a real port
  QAction* N4;
  QAction* Datadirectory1;
  QAction* Verifyafterprogramming1;  // checkable; remembered in the registry beside DataDir
  QAction* Fastprogramming1;  // checkable; remembered in the registry beside DataDir
  QAction* Datasheettiming1;  // checkable; remembered in the registry beside DataDir; -SLOWCLK ticks it
  QMenu* Help1;
  QAction* About1;

  QList<QIcon> ImageList1;  // the page tab's pictures
  QList<QIcon> ImageList2;  // the menu's pictures
  TOpenDialog* OpenDialog;

  // Event handlers.
  // shell/MainUnit.cpp
  void Exit1Click();
  void TabSheet2Enter();
  // shell/MainStartup.cpp
  void FormCreate();
  void FormDestroy();
  void PortBoxChange();
  // shell/DataDir.cpp
  void Datadirectory1Click();
  // shell/ImageSelection.cpp
  void LbSelFlashClick();
  void LbSelIntClick();
  void Load1Click();
  void PressText(QObject* sender);
  void DepressText(QObject* sender);
  void clearBtnClick();
  // shell/About.cpp
  void About1Click();
  // shell/NtDriver.cpp
  void InstallNTPortDrivers1Click();
  // Asks for a port's base address that discovery missed (a PCIe card's), keeps it with the
  // remembered settings and lists it, selected.
  void Addportaddress1Click();
  // shell/SwitchSettings.cpp
  void Fastprogramming1Click();
  // shell/CardCommands.cpp
  void progBtnClick();
  void eraseBtnClick();
  void ReadCard1Click();
  void VerifyCard1Click();
  // shell/SwitchSettings.cpp
  void Verifyafterprogramming1Click();
  void Datasheettiming1Click();

  // Operations; public so that tests can drive them one at a time.
  // shell/MainUnit.cpp
  void Trace(const QString& label, const QString& text);
  // shell/MainStartup.cpp
  // True when FormCreate created the three images; otherwise shows an error box (after the
  // beep) and returns false. Commands that touch an image call it first.
  bool ImagesReady();
  // shell/CardCommands.cpp: the busy state's controls, cursor and held close
  void EnableControls(bool enabled);
  // shell/SwitchSettings.cpp: whether Program reads back what it wrote
  bool VerifyAfterProgramming() const;
  void ReadVerifySetting();
  void WriteVerifySetting();
  // shell/SwitchSettings.cpp: whether Program takes the fast path
  bool FastProgramming() const;
  void ReadFastSetting();
  void WriteFastSetting();
  // shell/SwitchSettings.cpp: whether every command keeps the datasheet's timing (DatasheetTiming)
  void ReadSlowSetting();
  void WriteSlowSetting();
  // shell/DataDir.cpp
  void ReadDataDir();
  void WriteDataDir();
  // shell/ImageSelection.cpp
  void ClearFlashImage();
  void ClearIntImage();
  void ClearExtImage();
  // shell/NtDriver.cpp
  bool InstallDriverService();

  // The three memories' images, each with its row of the page ("Flash file:" and its file text).
  enum class ImageSlot { kFlash, kInt, kExt };
  static constexpr int kRecentFiles = 5;  // kept for each memory
  // shell/ImageSelection.cpp: loads `file` into that image as a file chosen in the open dialog is
  // loaded (the file text, the status note, the error box) and puts it first in the recent files.
  // True when it loaded.
  bool LoadImage(ImageSlot slot, const QString& file);
  // The file text of a row: the file's name, or empty.
  void ShowImageFile(ImageSlot slot, const QString& file);
  // shell/ImageSources.cpp: the other ways to an image. A recent file, taken off the list with a
  // box when it is gone; a drop on a row (false when refused, the reason shown once the drop is
  // over); the command line's images, after the window has opened.
  void OpenRecentFile(ImageSlot slot, const QString& file);
  void Clearrecent1Click();
  QStringList RecentFiles(ImageSlot slot) const { return recent_[int(slot)]; }
  void RebuildRecentMenu();  // runs as the menu opens
  bool DropOnRow(ImageSlot slot, const QMimeData* data);
  void LoadStartupImages(const StartupImages& images);
  // shell/RememberedSettings.cpp: the port, processor and EEPROM entries, the Lockbits tick and the
  // recent files, kept beside the data directory. Nothing is kept without a store; a store that
  // cannot be read or written is reported once a run.
  void ReadRememberedSettings();

 signals:
  // Every status text as it is set, also while the window is hidden.
  void StatusTextChanged(const QString& text);
  // Something about the link a person should know once (the window shows it in the status bar).
  void LinkNote(const QString& text);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend struct TMainFormTestAccess;

  // The frame alone: controls and menus, without FormCreate (the form description's tests).
  struct FrameOnly {};
  TMainForm(MainFormServices& services, FrameOnly, QWidget* parent = nullptr);

  // Connects every handler to its control through Guarded, and the controls that decide what a
  // command does to the engine's settings (shell/MainHandlers.cpp).
  void ConnectHandlers();
  void CreateControls();
  void CreateMenu();
  // shell/ImageSources.cpp: keyboard, drops and accessible names of the three file rows.
  void SetUpFileRows();
  bool FileRowEvent(QObject* watched, QEvent* event);
  void AddRecentFile(ImageSlot slot, const QString& file);
  void RecentFilesChanged();  // the menu is enabled while it lists a file
  // shell/RememberedSettings.cpp
  std::optional<QString> Recall(const QString& name);
  void Remember(const QString& name, const QString& value);
  void RememberRecentFiles(ImageSlot slot);
  std::vector<uint16_t> RecallGivenPorts();
  void RememberGivenPorts(const std::vector<uint16_t>& addresses);
  // Opens the port component and lists its ports, the commands enabled as it opened or not.
  bool OpenPortAndList();
  void ReportRememberFailure(const QString& message);
  void ConnectRememberedSettings();

  bool RunningNT = false;
  QString ExeDir;
  QString DriversDir;
  QString SystemDir;
  QString DataDir;
  int16_t SavedCursor = 0;
  QStringList recent_[3];     // by ImageSlot, the latest first
  bool remembering_ = false;  // set once start-up has restored what was remembered
  bool rememberFailureShown_ = false;

  MainFormServices& services_;
  QLabel* statusText_;  // the status bar's one text panel
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<TCardEngine> engine_;
};
