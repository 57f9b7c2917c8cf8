// The window's start-up and shut-down, and the port selection.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "Exception.h"
#include "HexFileUnit.h"
#include "MainUnit.h"
#include "OpenDialog.h"
#include "TLpt.h"

namespace {

QString Hex4(uint32_t value) { return QString::asprintf("%04X", unsigned(value)); }

// The directory part of a full path name, without its last separator.
QString DirectoryOf(const QString& path) {
  const qsizetype separator = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  QString dir = separator < 0 ? QString() : path.left(separator + 1);
  if (dir.endsWith('\\') || dir.endsWith('/')) dir.chop(1);
  return dir;
}

// On Linux the reasons are the user's to mend, so the box names them: the driver source's text
// names the device, the reason and the fix.
QString LinuxPortProblem(const TLptPort& port) {
  if (port.PortCount() > 0) return QString::fromStdString(port.ErrorText());
  QStringList usb;
  for (const std::string& adapter : port.UsbAdapters()) usb << QString::fromStdString(adapter);
  if (usb.size() == 1)
    return "Only a USB printer adapter was found (" + usb.front() +
           "). It cannot read the card's answer line, so it cannot drive this programmer: "
           "use a parallel port on the mainboard or a PCI/PCIe card.";
  if (usb.size() > 1)
    return "Only USB printer adapters were found (" + usb.join(", ") +
           "). They cannot read the card's answer line, so they cannot drive this programmer: "
           "use a parallel port on the mainboard or a PCI/PCIe card.";
  return "No parallel port was found: there is no /dev/parportN.\n"
         "Load the parallel port modules (as root: modprobe -a parport_pc ppdev); "
         "if no port appears then, this machine has no parallel port.";
}

}  // namespace

void TMainForm::FormCreate() {
  LogFile = nullptr;
  PowerCycleRetry = true;
  extHex = nullptr;
  try {
    RunningNT = services_.lpt.family.RunningNT();
    InstallNTPortDrivers1->setEnabled(RunningNT);
    if (RunningNT) {
      Trace("FormCreate", "RunningNT = true");
      const QString system = services_.systemDirectory;
      DriversDir = system + "\\DRIVERS";
      SystemDir = system;
      ExeDir = DirectoryOf(services_.executablePath);
    }

    ReadDataDir();
    ReadVerifySetting();
    ReadFastSetting();
    OpenDialog->InitialDir = DataDir;
    LbFlash->setText(QString());
    LbInt->setText(QString());
    LbExt->setText(QString());
    EepromBox->setCurrentIndex(0);
    ProcessorBox->setCurrentIndex(0);

    LptPort = new TLptPort(services_.lpt);
    LptPort->SetActive(true);
    if (LptPort->Active()) {
      for (int i = 0; i < LptPort->PortCount(); ++i) PortBox->addItem("0x" + Hex4(LptPort->PortAddress(i)));
      LptPort->SelectPort(0);
      BaseAddr = LptPort->BaseAddr();
      PortBox->setCurrentIndex(0);
      Trace("FormCreate", "BaseAddr= 0x" + Hex4(BaseAddr));
    } else {
      // The component's own ErrorText is not shown.
      Trace("FormCreate", "Could not open port");
      progBtn->setEnabled(false);
      eraseBtn->setEnabled(false);
      ReadCard1->setEnabled(false);
      VerifyCard1->setEnabled(false);
      services_.prompts.Beep();
      if (RunningNT)
        services_.prompts.Error(
            "Cannot initialize Port Driver.\n"
            "Please select System|Install when logged\n"
            "in as Administrator, then reboot.");
      else if (services_.lpt.family.RunningLinux())
        services_.prompts.Error(LinuxPortProblem(*LptPort));
      else
        services_.prompts.Error("Cannot initialize Port-driver");
    }

    extHex = new THexFile(8192);
    intHex = new THexFile(512);
    flashHex = new THexFile(8192);
  } catch (const Exception& error) {
    const QString message = QString::fromStdString(error.Message());
    Trace("FormCreate", message);
    services_.prompts.Beep();
    services_.prompts.Error(message + "\nin FormCreate. ");
  }
}

void TMainForm::FormDestroy() {
  if (LogFile) {
    std::fclose(LogFile);
    LogFile = nullptr;
  }
  for (THexFile** image : {&extHex, &intHex, &flashHex}) {
    delete *image;
    *image = nullptr;
  }
  if (LptPort) {
    LptPort->SetActive(false);
    delete LptPort;
    LptPort = nullptr;
  }
}

void TMainForm::PortBoxChange() {
  if (!LptPort || !LptPort->Active()) return;
  // No entry selected (-1) reaches the component as 65535 and selects nothing.
  LptPort->SelectPort(uint16_t(PortBox->currentIndex()));
  BaseAddr = LptPort->BaseAddr();
}

bool TMainForm::ImagesReady() {
  if (extHex && intHex && flashHex) return true;
  services_.prompts.Beep();
  services_.prompts.Error("The memory images were not created at start-up.");
  return false;
}
