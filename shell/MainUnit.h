#pragma once
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "MainServices.h"

class QAction;
class QCheckBox;
class QComboBox;
class QEvent;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QWidget;
class TOpenDialog;
class TStaticText;
class TLptPort;
class THexFile;

// The main window: owner of the port component, the three images and all state of the card
// link; every command is one of its handlers or operations. Each operation is defined in the
// source file named above its group.
// Identification's failure: the box's text, with what a person can check.
inline constexpr const char* kNoDeviceText =
    "No device found at selected LPT port\n"
    "Check that the card sits in the programmer and gets its supply: the AT90S8515-8 needs 4.0 to 6.0 V, "
    "which a 3.3 V or weak port may not give. A card that wants the datasheet's slower timing answers "
    "with -SLOWCLK (tamrick-cli --datasheet-timing).";

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  // What a card command (Program, Erase, Read card, Verify card) came to, for a caller that
  // branches on it rather than on the status text the window shows.
  enum class CommandResult {
    kNone,        // no command has run
    kSucceeded,
    kCardFailed,  // the card refused, differed or did not answer (reported by the command)
    kBadInput,    // nothing to do, or an image or output file that cannot be used
    kPortFailed,  // the port itself failed under the command
    kCancelled,   // a question was answered No
  };

  explicit TMainForm(MainFormServices& services, QWidget* parent = nullptr);
  ~TMainForm() override;

  // The status bar shows a single text. Setting it repaints the bar at once, so the text is
  // visible while a long card operation keeps the window's thread busy.
  void SetStatusText(const QString& text);
  QString StatusText() const;

  // For front ends that drive the window without showing it (tamrick-cli): the images its
  // commands write, the port component, and the last identified signature.
  THexFile* FlashImage() const { return flashHex; }
  THexFile* IntImage() const { return intHex; }
  THexFile* ExtImage() const { return extHex; }
  const TLptPort* Port() const { return LptPort; }
  uint8_t SignatureByte(int index) const { return Signature[index]; }
  CommandResult LastResult() const { return lastResult_; }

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
  QAction* N2;
  QAction* ReadCard1;
  QAction* VerifyCard1;
  QAction* N1;
  QAction* Exit1;
  QMenu* System1;
  QAction* InstallNTPortDrivers1;
  QAction* N4;
  QAction* Datadirectory1;
  QAction* Verifyafterprogramming1;  // checkable; remembered in the registry beside DataDir
  QAction* Fastprogramming1;  // checkable; remembered in the registry beside DataDir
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
  // shell/SwitchSettings.cpp
  void Fastprogramming1Click();
  // programming/Commands.cpp
  void progBtnClick();
  void eraseBtnClick();
  // programming/ReadVerify.cpp
  void ReadCard1Click();
  void VerifyCard1Click();
  // shell/SwitchSettings.cpp
  void Verifyafterprogramming1Click();

  // Operations; public so that tests can drive them one at a time.
  // shell/MainUnit.cpp
  void Trace(const QString& label, const QString& text);
  // shell/MainStartup.cpp
  // True when FormCreate created the three images; otherwise shows an error box (after the
  // beep) and returns false. Commands that touch an image call it first.
  bool ImagesReady();
  // programming/CardLink.cpp
  void WriteLatch();
  void Delay(int ms);
  void ClockPulse();
  void SckHigh();
  void SckLow(bool withClock);
  void SckPulse();
  void ResetPulse();
  void PowerOn();
  void PowerOff();
  // Around each command: the selected port for this program alone (PortBusy when another
  // program keeps it), and given back with its data register at 0.
  void ClaimPort();
  void ReleasePort();
  void SendByte(uint8_t value);
  uint8_t ReadByte();
  bool ProgrammingEnable();
  bool Identify();
  // What the identified card is about to undergo, for the message a locked card gets.
  enum class ChipUse { kProgram, kReadOrVerify };
  bool ReadChipId(ChipUse use = ChipUse::kProgram);
  bool ChipErase();
  bool WriteLockBits();
  // After Write Lock Bits: a reset, Programming Enable and the signature that lock mode 3 shows;
  // reports a failure itself.
  bool VerifyLockBits();
  // One Programming Enable that must echo; reports a card that no longer answers itself.
  bool CheckCardAnswers();
  // programming/Writers.cpp
  bool DoProgFlash(THexFile* image);
  bool DoProgInt(THexFile* image);
  // programming/Commands.cpp
  void EnableControls(bool enabled);
  // False, after the beep and an error box, when a loaded image holds data beyond what the
  // identified card (or, for the external EEPROM, the processor selection) can take.
  bool CheckImagesFit();
  // loader/Loader.cpp
  bool InstallLoader();
  // InstallLoader with the given loader lines, erasing the chip with `erase`.
  bool InstallLoaderImage(const char* const* loaderLines, std::size_t lineCount,
                          bool (TMainForm::*erase)() = &TMainForm::ChipErase);
  void StartLoader();
  void SendLoaderByte(int value);
  int ReadLoaderByte();
  bool WriteExtEeprom();
  // loader/FastLoader.cpp: fast programming
  // Chip Erase and power-on for fast programming, with the datasheet's waits instead of the standard
  // path's longer ones.
  bool FastChipErase();
  void FastPowerOn();
  void FastResetPulse();
  // Releases RESET and pulses until the fast loader runs.
  void StartFastLoader();
  // The fast loader's handshake: pulses until it is ready and answers it; cycle 0 has just ended.
  void FastLoaderHandshake();
  // One command to the fast loader (with count bytes for commands 2, 3 and 4); its reply.
  int FastLoaderCommand(uint8_t command, int address, const uint8_t* bytes, int count);
  // The external EEPROM byte at the address, through the fast loader.
  int FastLoaderRead(int address);
  bool WriteExtEepromFast();
  // Verify after programming for the fast path, while the fast loader runs; reports a difference itself.
  bool VerifyFastLoaderMemory();
  bool DoProgIntFast(THexFile* image);
  // programming/ReadVerify.cpp
  // The files a read saves the memories to; an empty name leaves that memory unread.
  struct ReadFiles {
    QString flash;
    QString intEeprom;
    QString extEeprom;
  };
  // Read card and Verify card without their dialogs and questions (tamrick-cli calls these): each
  // is a whole command with the busy state, its status texts and the card powered down after.
  void ReadCard(const ReadFiles& files);
  void VerifyCard();
  // The identified chip's whole flash and internal EEPROM, progress on flashBar and intBar.
  std::vector<uint8_t> ReadFlash();
  std::vector<uint8_t> ReadIntEeprom();
  // Compares the identified chip's whole flash or internal EEPROM with the image; a difference
  // is reported (beep, error box) and gives false.
  bool VerifyFlash(THexFile* image);
  bool VerifyIntEeprom(THexFile* image);
  // True when the check box item is ticked (Program then verifies what it wrote).
  bool VerifyAfterProgramming() const;
  // loader/LoaderRead.cpp
  // The first `bytes` bytes of the external EEPROM through the fast loader, which it installs
  // (erasing the controller) and starts; then powers the card off and on and identifies it
  // again, as WriteExtEeprom does. With `expected`, pages that hold its bytes are only compared.
  // A 24C64 that does not answer fails it. False after a failure it has reported.
  bool ReadExtEeprom(int32_t bytes, std::vector<uint8_t>& out, const THexFile* expected = nullptr);
  // With the fast loader running: the bytes from address 0, each page read and then compared
  // (or, with `expected`, compared with its page first); `noEeprom` is the error raised when
  // nothing acknowledges on the bus.
  std::vector<uint8_t> ReadFastLoaderMemory(int32_t bytes, const THexFile* expected, const QString& status,
                                            const char* noEeprom);
  // With the loader running: the bytes from address 0 by read commands; `status` and extBar
  // show the block.
  std::vector<uint8_t> ReadLoaderMemory(int32_t bytes, const QString& status);
  // With the loader running: reads back the image's first `bytes` bytes; a difference is
  // reported (beep, error box) and gives false.
  bool VerifyLoaderMemory(THexFile* image, int32_t bytes);
  // shell/SwitchSettings.cpp
  void ReadVerifySetting();
  void WriteVerifySetting();
  // shell/ByteLog.cpp
  void LogByte(const QString& label, uint8_t value);
  // shell/SwitchSettings.cpp: whether Program takes the fast path
  bool FastProgramming() const;
  void ReadFastSetting();
  void WriteFastSetting();
  // shell/DataDir.cpp
  void ReadDataDir();
  void WriteDataDir();
  // shell/ImageSelection.cpp
  void ClearFlashImage();
  void ClearIntImage();
  void ClearExtImage();
  // shell/NtDriver.cpp
  bool InstallDriverService();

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

  // Connects every handler to its control through Guarded (shell/MainHandlers.cpp).
  void ConnectHandlers();
  void CreateControls();
  void CreateMenu();

  TLptPort* LptPort = nullptr;
  bool RunningNT = false;
  QString ExeDir;
  QString DriversDir;
  QString SystemDir;
  QString DataDir;
  THexFile* extHex = nullptr;
  THexFile* intHex = nullptr;
  THexFile* flashHex = nullptr;
  int16_t SavedCursor = 0;
  uint16_t BaseAddr = 0;
  uint8_t PortLatch = 0;
  uint8_t Signature[3] = {0, 0, 0};
  bool PowerCycleRetry = false;
  int32_t FlashPages = 0;
  int32_t FlashPageSize = 0;
  int32_t IntPages = 0;
  int32_t IntPageSize = 0;
  int32_t ExtBlocks = 0;
  int32_t ExtBlockSize = 0;
  FILE* LogFile = nullptr;

  MainFormServices& services_;
  QLabel* statusText_;  // the status bar's one text panel
  CommandResult lastResult_ = CommandResult::kNone;
};
