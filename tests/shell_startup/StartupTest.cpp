#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "../port/FakeKernel.h"
#include "../port/LptFixture.h"
#include "Exception.h"
#include "HexFileUnit.h"
#include "LinuxDriverSource.h"
#include "OpenDialog.h"
#include "StartupFixture.h"
#include "TLpt.h"
#include "UsbAdapters.h"
#include "Wire.h"

#include <utility>

namespace {

TEST_F(StartupTest, TwoPortsAreListedInTheirOrderAndTheFirstIsSelected) {
  AddPort(0, 0x378);
  AddPort(1, 0x278);
  TMainForm& f = Start();

  EXPECT_EQ(Entries(f.PortBox), (QStringList{"0x0378", "0x0278"}));
  EXPECT_EQ(f.PortBox->currentIndex(), 0);
  EXPECT_EQ(A::BaseAddr(f), 0x378);
  EXPECT_TRUE(f.progBtn->isEnabled());
  EXPECT_TRUE(f.eraseBtn->isEnabled());
  EXPECT_TRUE(prompts.calls.empty());
  // At start-up the card's lines only go to 0, on every port: a card in a slot sits on no stale supply line.
  EXPECT_EQ(driver.Log(), (std::vector<RecordingDriver::Access>{{true, 0x378, 0}, {true, 0x278, 0}}));

  // The rest of the start state.
  EXPECT_FALSE(f.InstallNTPortDrivers1->isEnabled());
  EXPECT_FALSE(A::RunningNT(f));
  for (QString* dir : {&A::ExeDir(f), &A::DriversDir(f), &A::SystemDir(f)}) EXPECT_EQ(*dir, "");
  EXPECT_EQ(A::DataDir(f), ".\\");
  EXPECT_EQ(f.OpenDialog->InitialDir, ".\\");
  EXPECT_TRUE(A::PowerCycleRetry(f));
  EXPECT_EQ(A::LogFile(f), nullptr);
  EXPECT_EQ(f.ProcessorBox->currentIndex(), 0);
  EXPECT_EQ(f.EepromBox->currentIndex(), 0);
  for (QLabel* label : {f.LbFlash, f.LbInt, f.LbExt}) EXPECT_EQ(label->text(), "");
  ASSERT_TRUE(A::extHex(f) && A::intHex(f) && A::flashHex(f));
  EXPECT_EQ(A::extHex(f)->Size(), 8192);
  EXPECT_EQ(A::intHex(f)->Size(), 512);
  EXPECT_EQ(A::flashHex(f)->Size(), 8192);
  EXPECT_TRUE(f.ImagesReady());

  // Picking an entry selects the port with the same index; the status bar names the port in use, from
  // the start and after each change.
  EXPECT_EQ(f.StatusText(), "Port: /dev/parport0 0x0378");
  f.PortBox->setCurrentIndex(1);
  emit f.PortBox->activated(1);
  EXPECT_EQ(A::BaseAddr(f), 0x278);
  EXPECT_EQ(A::LptPort(f)->BaseAddr(), 0x278);
  EXPECT_EQ(f.StatusText(), "Port: /dev/parport1 0x0278");
  f.PortBox->setCurrentIndex(0);
  emit f.PortBox->activated(0);
  EXPECT_EQ(A::BaseAddr(f), 0x378);
  EXPECT_EQ(f.StatusText(), "Port: /dev/parport0 0x0378");
}

// One /dev/parportN the user may not open does not take the others down: it is left out of the list,
// and a box says which and why.
TEST_F(StartupTest, ARefusedDeviceIsLeftOutAndNamedWhileTheOtherPortWorks) {
  AddPort(0, 0x378);
  AddPort(1, 0x278);
  FakeKernel kernel;
  kernel.devices = {"/dev/parport0", "/dev/parport1"};
  kernel.openErrors["/dev/parport0"] = EACCES;
  kernel.groups["/dev/parport0"] = "lp";
  LinuxDriverSource source(kernel);
  services.lpt.drivers = &source;
  TMainForm& f = Start();
  EXPECT_EQ(Entries(f.PortBox), QStringList{"0x0278"});
  EXPECT_EQ(A::BaseAddr(f), 0x278);
  EXPECT_TRUE(f.progBtn->isEnabled());
  EXPECT_EQ(prompts.calls,
            (Calls{{"information",
                    "The parallel port /dev/parport0 (0x0378) is left out; the other ports work.\n"
                    "Cannot open the parallel port /dev/parport0: Permission denied.\n"
                    "Join the group \"lp\" that owns the device (as root: usermod -aG lp <user>), then log out and "
                    "in again."}}));
  EXPECT_EQ(f.StatusText(), "Port: /dev/parport1 0x0278");
  form.reset();  // its port's device closes into the kernel above
}

// USB adapters that a source finds, each with a wire that takes anything.
class ListedAdapters final : public UsbAdapterSource {
 public:
  std::vector<UsbAdapter> adapters;
  std::vector<std::string> opened;
  std::vector<UsbAdapter> Find() override { return adapters; }
  std::unique_ptr<Wire> Open(const std::string& name) override {
    struct AnyWire final : Wire {
      void Drive(uint8_t) override {}
      void Sample(uint32_t& bits) override { bits <<= 1; }
      void Flush() override {}
    };
    opened.push_back(name);
    return std::make_unique<AnyWire>();
  }
};

// The USB adapters follow the parallel ports in the list, by serial number; picking one makes its
// wire the card's, the status bar names it, and the pick is kept for the next start. One the user
// may not open is left out, and a box says why.
TEST_F(StartupTest, UsbAdaptersFollowTheParallelPortsAndThePickIsKept) {
  AddPort(0, 0x378);
  ListedAdapters usb;
  usb.adapters = {{"ftdi:A10K3Z9Q", ""}, {"ftdi:LOCKED01", "No permission to open the USB adapter ftdi:LOCKED01."}};
  services.lpt.usb = &usb;
  {
    TMainForm& f = Start();
    EXPECT_EQ(Entries(f.PortBox), (QStringList{"0x0378", "ftdi:A10K3Z9Q"}));
    EXPECT_EQ(prompts.calls, (Calls{{"information", "No permission to open the USB adapter ftdi:LOCKED01."}}));
    EXPECT_EQ(f.StatusText(), "Port: /dev/parport0 0x0378");
    f.PortBox->setCurrentIndex(1);
    emit f.PortBox->activated(1);
    EXPECT_EQ(f.StatusText(), "Port: USB adapter ftdi:A10K3Z9Q");
    EXPECT_EQ(f.Engine().Link().PortLabel(), "the USB adapter ftdi:A10K3Z9Q");
    EXPECT_EQ(usb.opened, std::vector<std::string>{"ftdi:A10K3Z9Q"});
    form.reset();
  }
  TMainForm& f = Start();
  EXPECT_EQ(f.PortBox->currentIndex(), 1);
  EXPECT_EQ(f.StatusText(), "Port: USB adapter ftdi:A10K3Z9Q");
}

const char* const kWindowsNoPort =
    "No parallel port was found in the system's hardware list.\n"
    "If this PC has one (on the mainboard, or a PCI or PCIe card), check that it is enabled in the BIOS setup and "
    "listed in Device Manager under Ports (COM & LPT). A USB printer adapter cannot drive this programmer.";
const char* const kNtBox =
    "Cannot initialize Port Driver.\nPlease select System|Install when logged\nin as Administrator, then reboot.";

TEST_F(StartupTest, WithoutAPortOrADriverProgramAndEraseAreDisabledAfterTheFamilysBox) {
  const QString nt = QString(kNtBox) + "\n\n" + kWindowsNoPort;
  // On Linux the box says what the user can do about it.
  FakeKernel refused;
  refused.devices = {"/dev/parport0"};
  refused.openErrors["/dev/parport0"] = EACCES;
  refused.groups["/dev/parport0"] = "lp";
  LinuxDriverSource refusedSource(refused);
  FakeKernel noDevice;
  noDevice.iopermError = EPERM;
  LinuxDriverSource noDeviceSource(noDevice);
  struct Case {
    const char* name;
    PlatformId family;
    PortDriverSource* port;  // null: no port found
    QString text;
  };
  const Case cases[] = {
      {"Linux, no port", PlatformId::Linux, nullptr,
       "No parallel port was found: there is no /dev/parportN.\n"
       "Load the parallel port modules (as root: modprobe -a parport_pc ppdev); "
       "if no port appears then, this machine has no parallel port."},
      {"Linux, device outside the user's groups", PlatformId::Linux, &refusedSource,
       "Cannot open the parallel port /dev/parport0: Permission denied.\n"
       "Join the group \"lp\" that owns the device (as root: usermod -aG lp <user>), then log out and in again."},
      {"Linux, port without its device", PlatformId::Linux, &noDeviceSource,
       "There is no /dev/parport0 for the parallel port at 0x0378, and without it this program may not reach the "
       "port.\nLoad the ppdev module (as root: modprobe ppdev)."},
      {"95/98, no port", PlatformId::Win32Windows, nullptr,
       QString("Cannot initialize Port-driver\n\n") + kWindowsNoPort},
      {"NT, no port", PlatformId::Win32NT, nullptr, nt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.calls.clear();
    services.lpt.family.platformId = c.family;
    if (c.port) {
      AddPort(0, 0x378);
      services.lpt.drivers = c.port;
    }
    TMainForm& f = Start();
    EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", c.text}}));
    EXPECT_EQ(f.PortBox->count(), 0);
    EXPECT_FALSE(f.progBtn->isEnabled());
    EXPECT_FALSE(f.eraseBtn->isEnabled());
    // Read and Verify would drive no port and then report a card that may still be powered.
    EXPECT_FALSE(f.ReadCard1->isEnabled());
    EXPECT_FALSE(f.VerifyCard1->isEnabled());
    EXPECT_FALSE(A::LptPort(f)->Active());
    // A command's end never enables what start-up disabled.
    f.EnableControls(false);
    f.EnableControls(true);
    EXPECT_FALSE(f.progBtn->isEnabled());
    EXPECT_FALSE(f.eraseBtn->isEnabled());
    EXPECT_TRUE(f.clearBtn->isEnabled());
    // Start-up goes on: the images exist, the other commands work.
    EXPECT_TRUE(f.ImagesReady());
    EXPECT_TRUE(f.Datadirectory1->isEnabled());
    // Picking from the (empty) list changes nothing.
    emit f.PortBox->activated(-1);
    EXPECT_EQ(A::BaseAddr(f), 0);
    form.reset();
  }
}

// On Windows the family's box of old keeps its text, and the cause follows it: no port, the driver
// library's own message, or both (the library is tried without a port to tell).
TEST_F(StartupTest, OnWindowsTheBoxOfOldIsFollowedByTheCause) {
  struct MissingLibrary final : PortDriverSource {
    int loads = 0;
    std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>&) override {
      ++loads;
      throw Exception("No port driver library could be used:\n- DLPortIO.dll: not found");
    }
  };
  const std::string library = "No port driver library could be used:\n- DLPortIO.dll: not found";
  struct Case {
    const char* name;
    PlatformId family;
    bool portFound, libraryFound;
    std::string text;
  };
  const Case cases[] = {
      {"NT, no port", PlatformId::Win32NT, false, true, std::string(kNtBox) + "\n\n" + kWindowsNoPort},
      {"NT, no library", PlatformId::Win32NT, true, false, std::string(kNtBox) + "\n\n" + library},
      {"NT, neither", PlatformId::Win32NT, false, false,
       std::string(kNtBox) + "\n\n" + kWindowsNoPort + "\n" + library},
      {"95/98, no library", PlatformId::Win32Windows, true, false, "Cannot initialize Port-driver\n\n" + library},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.calls.clear();
    MemoryRegistry hardware;
    if (c.portFound) {
      AddController(hardware, "0", "0", ConfigData(0x378));
      // The 95/98 family's walk looks in the configuration manager's tree.
      AddDevice(hardware, Device9x{});
    }
    MissingLibrary missing;
    services.lpt.family.platformId = c.family;
    services.lpt.registry = &hardware;
    services.lpt.drivers = c.libraryFound ? static_cast<PortDriverSource*>(&drivers) : &missing;
    TMainForm& f = Start();
    EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", QString::fromStdString(c.text)}}));
    EXPECT_EQ(f.PortBox->count(), 0);
    if (!c.libraryFound) EXPECT_EQ(missing.loads, 1);
    form.reset();
  }
}

// The library that drives the parallel port is named in the status bar, a USB adapter's entry without it.
TEST_F(StartupTest, TheStatusBarNamesTheDriverLibraryInUse) {
  struct NamedSource final : PortDriverSource {
    explicit NamedSource(PortDriverSource& inner) : inner(inner) {}
    PortDriverSource& inner;
    std::unique_ptr<PortDriver> Load(const std::vector<PortDevice>& ports) override { return inner.Load(ports); }
    std::string InUse() const override { return "C:\\Tamrick\\inpoutx64.dll"; }
  } named(drivers);
  services.lpt.drivers = &named;
  AddPort(0, 0x378);
  ListedAdapters usb;
  usb.adapters = {{"ftdi:A10K3Z9Q", ""}};
  services.lpt.usb = &usb;
  TMainForm& f = Start();
  EXPECT_EQ(f.StatusText(), "Port: /dev/parport0 0x0378 (inpoutx64.dll)");
  f.PortBox->setCurrentIndex(1);
  emit f.PortBox->activated(1);
  EXPECT_EQ(f.StatusText(), "Port: USB adapter ftdi:A10K3Z9Q");
  form.reset();
}

// A USB printer adapter cannot read the card's answer line: it is never listed, and when it is
// all there is, the box says so instead of "no parallel port".
TEST_F(StartupTest, OnlyUsbPrinterAdaptersAreNamedAndNotListed) {
  const QString use = " cannot read the card's answer line, so ";
  const QString fix = " cannot drive this programmer: use a parallel port on the mainboard or a PCI/PCIe card.";
  const QString lp0 = usbPrinters.filePath("lp0");
  AddUsbPrinter("lp0");
  Start();
  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", "Only a USB printer adapter was found (" + lp0 + "). It" +
                                                              use + "it" + fix}}));
  EXPECT_FALSE(form->progBtn->isEnabled());

  prompts.calls.clear();
  AddPort(1, 0);  // a USB-backed parport
  Start();
  EXPECT_EQ(prompts.calls,
            (Calls{{"beep", ""},
                   {"error", "Only USB printer adapters were found (/dev/parport1, " + lp0 + "). They" + use + "they" +
                                 fix}}));

  prompts.calls.clear();
  AddPort(0, 0x378);
  TMainForm& f = Start();
  EXPECT_TRUE(prompts.calls.empty());
  EXPECT_EQ(Entries(f.PortBox), QStringList{"0x0378"});
  EXPECT_TRUE(f.progBtn->isEnabled());
}

TEST_F(StartupTest, OnTheNtFamilyTheDirectoriesAreSet) {
  services.lpt.family.platformId = PlatformId::Win32NT;
  services.systemDirectory = "C:\\WINNT\\system32";
  struct Case {
    QString exe, exeDir;
  };
  for (const Case& c :
       {Case{"C:\\Program Files\\Tamrick\\Tamrick.exe", "C:\\Program Files\\Tamrick"}, Case{"C:\\Tamrick.exe", "C:"}}) {
    services.executablePath = c.exe;
    TMainForm& f = Start();
    EXPECT_TRUE(A::RunningNT(f));
    EXPECT_TRUE(f.InstallNTPortDrivers1->isEnabled());
    EXPECT_EQ(A::ExeDir(f), c.exeDir);
    EXPECT_EQ(A::SystemDir(f), "C:\\WINNT\\system32");
    EXPECT_EQ(A::DriversDir(f), "C:\\WINNT\\system32\\DRIVERS");
  }
}

TEST_F(StartupTest, AnErrorDuringStartUpIsShownAndLeavesTheImagesUncreated) {
  // The first beep fails, as an unexpected error in the middle of start-up.
  bool armed = true;
  prompts.onCall = [&](const ScriptedPrompts::Call& call) {
    if (call.kind == "beep" && std::exchange(armed, false)) throw Exception("Access violation");
  };
  form = std::make_unique<TMainForm>(services);  // no port: the start-up box's beep fails
  prompts.onCall = nullptr;

  EXPECT_EQ(prompts.calls, (Calls{{"beep", ""}, {"error", "Access violation\nin FormCreate. "}}));
  EXPECT_EQ(A::extHex(*form), nullptr);
  EXPECT_EQ(A::flashHex(*form), nullptr);
  // The steps before the error have run.
  EXPECT_FALSE(form->progBtn->isEnabled());
  EXPECT_EQ(A::DataDir(*form), ".\\");

  // Commands that need the images say so instead of touching them.
  prompts.calls.clear();
  EXPECT_FALSE(form->ImagesReady());
  ASSERT_EQ(prompts.Texts("error").size(), 1u);
  EXPECT_EQ(prompts.calls.front().kind, "beep");
  form.reset();  // shut-down copes with what is missing
}

// The window as the active one, with the focus on `widget`.
void FocusIn(QWidget& window, QWidget* widget) {
  window.activateWindow();
  for (int i = 0; i < 100 && !window.isActiveWindow(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(window.isActiveWindow());
  if (widget) widget->setFocus();
}

TEST_F(StartupTest, TheStatusTextIsClearedOnlyWhenTheFocusEntersThePageFromOutside) {
  AddPort(0, 0x378);
  TMainForm& f = Start();
  f.show();
  FocusIn(f, f.PageControl1->tabBar());
  f.SetStatusText("Device programmed.");
  FocusIn(f, f.ProcessorBox);  // from the page's tab into the page
  EXPECT_EQ(f.StatusText(), "");

  // Another window active and back: the focus comes back, it does not enter.
  f.SetStatusText("Device programmed.");
  QWidget other;
  other.show();
  FocusIn(other, nullptr);
  FocusIn(f, nullptr);
  EXPECT_EQ(f.ProcessorBox->hasFocus(), true);
  EXPECT_EQ(f.StatusText(), "Device programmed.");

  // The busy state takes the focus from the button the user pressed; the next click into the
  // page keeps the command's last text.
  FocusIn(f, f.progBtn);
  f.EnableControls(false);
  f.SetStatusText("Programming error.");
  f.EnableControls(true);
  FocusIn(f, f.ProcessorBox);
  EXPECT_EQ(f.StatusText(), "Programming error.");
  form.reset();  // destroyed with the focus inside the page
}

TEST_F(StartupTest, ShutDownReleasesImagesAndPortWithoutAMessage) {
  AddPort(0, 0x378);
  TMainForm& f = Start();
  ASSERT_NE(A::LptPort(f), nullptr);
  ASSERT_EQ(drivers.LiveCount(), 1);
  driver.ClearLog();

  f.FormDestroy();
  for (THexFile* image : {A::extHex(f), A::intHex(f), A::flashHex(f)}) EXPECT_EQ(image, nullptr);
  EXPECT_EQ(A::LptPort(f), nullptr);
  EXPECT_EQ(drivers.LiveCount(), 0);
  EXPECT_TRUE(driver.Log().empty());
  EXPECT_TRUE(prompts.calls.empty());
  form.reset();  // the window's own destruction after it finds nothing left to release
}

// ---- a port's address given by hand -----------------------------------------------------------

// The answer typed into System | Add port address, or a cancel.
std::function<int(QDialog&)> Typed(std::optional<QString> text) {
  return [text](QDialog& dialog) {
    if (!text) return int(QDialog::Rejected);
    static_cast<QInputDialog&>(dialog).setTextValue(*text);
    return int(QDialog::Accepted);
  };
}

// An NT machine on which discovery finds nothing (a PCIe card's port, say): the start-up box, then
// an address given by hand opens the port on it, selected, and the next start lists it at once.
TEST_F(StartupTest, AnAddressGivenByHandIsDrivenSelectedAndKept) {
  services.lpt.family.platformId = PlatformId::Win32NT;
  services.lpt.registry = &registry;
  {
    TMainForm& f = Start();
    EXPECT_FALSE(f.progBtn->isEnabled());
    ASSERT_TRUE(f.Addportaddress1->isEnabled());
    prompts.calls.clear();
    prompts.modalAnswers.push_back(Typed("d010"));
    f.Addportaddress1->trigger();
    EXPECT_EQ(prompts.calls, (Calls{{"modal", "AddPortDialog"}}));
    EXPECT_EQ(Entries(f.PortBox), QStringList{"0xD010"});
    EXPECT_TRUE(f.progBtn->isEnabled());
    EXPECT_TRUE(f.ReadCard1->isEnabled());
    EXPECT_EQ(A::BaseAddr(f), 0xD010);
    EXPECT_EQ(drivers.LastPorts(), (std::vector<PortDevice>{{0xD010, ""}}));
    EXPECT_EQ(f.StatusText(), "Port: 0xD010");
    // A second one follows it; one already listed is only selected.
    prompts.modalAnswers.push_back(Typed("0xE000"));
    f.Addportaddress1->trigger();
    prompts.modalAnswers.push_back(Typed(" 0xd010 "));
    f.Addportaddress1->trigger();
    EXPECT_EQ(Entries(f.PortBox), (QStringList{"0xD010", "0xE000"}));
    EXPECT_EQ(A::BaseAddr(f), 0xD010);
    form.reset();
  }
  prompts.calls.clear();
  TMainForm& f = Start();
  EXPECT_EQ(prompts.calls, Calls{});
  EXPECT_EQ(Entries(f.PortBox), (QStringList{"0xD010", "0xE000"}));
  EXPECT_EQ(f.PortBox->currentText(), "0xD010");
  EXPECT_TRUE(f.progBtn->isEnabled());
}

TEST_F(StartupTest, AGivenAddressThatIsNoPortsIsRefusedWithItsBox) {
  services.lpt.family.platformId = PlatformId::Win32NT;
  services.lpt.registry = &registry;
  AddController(registry, "0", "0", ConfigData(0x378));
  TMainForm& f = Start();
  const struct {
    std::optional<QString> typed;
    Calls calls;
  } cases[] = {
      {std::nullopt, {{"modal", "AddPortDialog"}}},
      {"0x80", {{"modal", "AddPortDialog"}, {"error", "No parallel port has its base address below 0x100: 0x80"}}},
      {"LPT3",
       {{"modal", "AddPortDialog"},
        {"error", "Not a port address: LPT3\nGive the base address in hexadecimal, such as 0xD010."}}},
      {"0x12345",
       {{"modal", "AddPortDialog"},
        {"error", "Not a port address: 0x12345\nGive the base address in hexadecimal, such as 0xD010."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.value_or("cancel").toStdString());
    prompts.calls.clear();
    prompts.modalAnswers.push_back(Typed(c.typed));
    f.Addportaddress1->trigger();
    EXPECT_EQ(prompts.calls, c.calls);
    EXPECT_EQ(Entries(f.PortBox), QStringList{"0x0378"});
  }
}

TEST_F(StartupTest, OnLinuxNoAddressIsGivenByHand) {
  AddPort(0, 0x378);
  EXPECT_FALSE(Start().Addportaddress1->isEnabled());
}

}  // namespace
