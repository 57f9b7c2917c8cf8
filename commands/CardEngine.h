#pragma once
// The card engine: the port component, the three images and the card link with its loaders, and
// the commands a front-end runs on them (Program, Erase, Read card, Verify card). The window and
// the command line each drive one through their own CardHost. Plain C++: no Qt.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CardHost.h"
#include "CardLink.h"
#include "CardLoader.h"
#include "LptEnvironment.h"
#include "UsbAdapters.h"

class THexFile;
class TLptPort;
namespace command {
struct PortFailure;
}

// What a card command came to, for a caller that branches on it rather than on the status text.
enum class CommandResult {
  kNone,  // no command has run
  kSucceeded,
  kCardFailed,  // the card refused, differed or did not answer (reported by the command)
  kBadInput,    // nothing to do, or an image or output file that cannot be used
  kPortFailed,  // the port itself failed under the command
  kCancelled,   // a question was answered No
};

// What the engine takes from its front-end: what the link takes, and the port component's
// environment (the system's family, its registry and port drivers, or a simulated port). The
// objects referred to must outlive the engine.
struct EngineServices : LinkServices {
  LptEnvironment lpt{};
};

class TCardEngine {
 public:
  explicit TCardEngine(const EngineServices& services);
  ~TCardEngine();
  TCardEngine(const TCardEngine&) = delete;
  TCardEngine& operator=(const TCardEngine&) = delete;

  TCardLink& Link() { return link_; }
  TCardLoader& Loader() { return loader_; }

  // Start-up (EngineStartup.cpp): the run begins. Creates the port component and opens it; true when it is open,
  // with its first port selected. Reports nothing: PortOpenFailure says why it is not.
  bool OpenPort();
  // The base addresses the user gave (LptEnvironment::givenPorts). The port component closes; the
  // next OpenPort opens it anew with them.
  void SetGivenPorts(const std::vector<uint16_t>& addresses);
  // The box a failed OpenPort deserves in the window, worded for the system the program runs on:
  // on Windows the box of old with PortProblem after it.
  std::string PortOpenFailure() const;
  // Why a failed OpenPort failed and what to do, for any front end: no port found, which driver
  // libraries were tried, access refused.
  std::string PortProblem() const;
  // The driver library the open took ("C:\...\inpoutx64.dll"); empty where there is no choice of one.
  std::string PortDriverInUse() const;
  // After an OpenPort that succeeded without some port (a /dev/parportN the user may not open): which
  // ones, why and what to do; empty when none was left out.
  std::string RefusedPortsText() const;
  // "/dev/parport0 0x0378", "0x0378" where the system names no ports, as discovery found them (also
  // after a failed open), then the USB adapters ("ftdi:A10K3Z9Q"); empty for an index out of range.
  std::string PortText(int index) const;
  // The parallel port's part of PortText: discovery's entry `index`, open or not.
  std::string LptText(int index) const;
  // The port list: the parallel ports the open made usable, then the usable USB adapters.
  int PortEntries() const;
  bool IsUsbEntry(int index) const { return index >= LptEntries() && index < PortEntries(); }
  // Where the card is looked for, for the "Port:" line and the status bar: PortText, a USB entry
  // as "USB adapter ftdi:A10K3Z9Q".
  std::string PortCaption(int index) const;
  // The selected port as a failure's box names it: "The LPT port /dev/parport0 at 0x0378".
  std::string PortSubject() const;
  // The USB adapters discovery found, usable or not (UsbAdapter::refused).
  const std::vector<UsbAdapter>& UsbAdapters() const { return usb_; }
  // A port of either kind is there to select.
  bool PortOpen() const { return PortEntries() > 0; }
  // The three images, empty.
  void CreateImages();
  // Releases the images, the byte log and the port component (shut-down).
  void Close();
  // True when the three images exist; otherwise shows an error box (after the beep).
  bool ImagesReady();
  // The port of that entry of the port list becomes the card's (a list index of -1 selects nothing).
  void SelectPort(int index);
  int SelectedPort() const { return selectedPort_; }
  TLptPort* Port() const { return link_.LptPort; }
  THexFile* FlashImage() const { return link_.flashHex; }
  THexFile* IntImage() const { return link_.intHex; }
  THexFile* ExtImage() const { return link_.extHex; }

  // The commands (Commands.cpp, ReadVerify.cpp). Each is whole: the busy state, its status texts,
  // its boxes, and the card powered down after; each returns what it came to (also LastResult).
  CommandResult Program();
  // Asks first.
  CommandResult Erase();
  // The files a read saves the memories to; an empty name leaves that memory unread.
  struct ReadFiles {
    std::string flash;
    std::string intEeprom;
    std::string extEeprom;
  };
  CommandResult ReadCard(const ReadFiles& files);
  CommandResult VerifyCard();
  CommandResult LastResult() const { return lastResult_; }
  // A command its front-end ended before the engine's steps (nothing to do, a question answered
  // No) comes to this.
  void EndedBefore(CommandResult result) { lastResult_ = result; }

  // False, after the beep and an error box, when a loaded image holds data beyond what the
  // identified card (or, for the external EEPROM, the processor selection) can take.
  bool CheckImagesFit();

 private:
  // A command on the card: the front-end busy, the `status` shown, the port claimed and the steps
  // run (true when they succeeded), then however they ended the card powered off, the port given
  // back, the bars back at 0 (`resetBars`), the front-end idle, the result, and the port's failure
  // if any (`failedStatus` shown for it first). Defined in CommandGuard.h.
  template <typename Steps>
  CommandResult RunPortCommand(const char* status, const char* failedStatus, bool resetBars, Steps steps);
  void EndPortCommand(command::PortFailure& port, bool resetBars, bool succeeded);

  CardHost& host_;
  LptEnvironment lpt_;
  TCardLink link_;
  TCardLoader loader_{link_};
  int selectedPort_ = -1;
  std::vector<UsbAdapter> usb_;      // all found; only those not refused are entries
  std::vector<std::string> usable_;  // the entries after the parallel ports
  std::string libraryProblem_;       // Windows, no port found: why the driver would not have loaded either
  std::unique_ptr<Wire> usbWire_;    // the selected USB entry's
  int LptEntries() const;
  CommandResult lastResult_ = CommandResult::kNone;
};
