// The window's start-up and shut-down, and the port selection.
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>

#include "Exception.h"
#include "HexFileUnit.h"
#include "MainUnit.h"
#include "NtDriverSystem.h"
#include "OpenDialog.h"
#include "PortAddress.h"
#include "PortChoice.h"
#include "TLpt.h"

namespace {

QString Hex4(uint32_t value) { return QString::asprintf("%04X", unsigned(value)); }

}  // namespace

void TMainForm::FormCreate() {
  TCardEngine& engine = *engine_;
  try {
    RunningNT = services_.lpt.family.RunningNT();
    InstallNTPortDrivers1->setEnabled(RunningNT);
    if (RunningNT) {
      Trace("FormCreate", "RunningNT = true");
      // The command line's install-driver takes its folders the same way.
      const NtDriverFolders folders = NtDriverFoldersOf(services_.executablePath.toLocal8Bit().toStdString(),
                                                        services_.systemDirectory.toLocal8Bit().toStdString());
      DriversDir = QString::fromLocal8Bit(folders.drivers);
      SystemDir = QString::fromLocal8Bit(folders.system);
      ExeDir = QString::fromLocal8Bit(folders.program);
    }

    ReadDataDir();
    ReadVerifySetting();
    ReadFastSetting();
    ReadSlowSetting();
    OpenDialog->InitialDir = DataDir;
    LbFlash->setText(QString());
    LbInt->setText(QString());
    LbExt->setText(QString());
    EepromBox->setCurrentIndex(0);
    ProcessorBox->setCurrentIndex(0);

    // The addresses given by hand before are driven as if found.
    if (!services_.lpt.family.RunningLinux() && !services_.lpt.simulatedPort) {
      Addportaddress1->setEnabled(true);
      engine.SetGivenPorts(RecallGivenPorts());
    }
    if (!OpenPortAndList()) {
      // The component's own ErrorText is not shown.
      Trace("FormCreate", "Could not open port");
      services_.prompts.Beep();
      services_.prompts.Error(engine.PortOpenFailure());
    }
    ReadRememberedSettings();

    engine.CreateImages();
  } catch (const Exception& error) {
    const QString message = QString::fromStdString(error.Message());
    Trace("FormCreate", message);
    services_.prompts.Beep();
    services_.prompts.Error(message + "\nin FormCreate. ");
  }
}

bool TMainForm::OpenPortAndList() {
  TCardEngine& engine = *engine_;
  PortBox->clear();
  const bool open = engine.OpenPort();
  if (open) {
    const TLptPort* port = engine.Port();
    for (int i = 0; i < engine.PortEntries(); ++i)
      PortBox->addItem(QString::fromStdString(engine.IsUsbEntry(i) ? engine.PortText(i)
                                                                   : frontend::PortEntryText(port->PortAddress(i))));
    PortBox->setCurrentIndex(0);
    Trace("FormCreate", "BaseAddr= 0x" + Hex4(engine.Link().BaseAddr));
    // A /dev/parportN the user may not open is left out of the list; the box says which, and why.
    if (const std::string refused = engine.RefusedPortsText(); !refused.empty())
      services_.prompts.Information(QString::fromLocal8Bit(refused.c_str()));
  }
  progBtn->setEnabled(open);
  eraseBtn->setEnabled(open);
  ReadCard1->setEnabled(open);
  VerifyCard1->setEnabled(open);
  return open;
}

void TMainForm::Addportaddress1Click() {
  QInputDialog dialog(this);
  dialog.setObjectName("AddPortDialog");
  dialog.setWindowTitle("Add port address");
  dialog.setLabelText(
      "The base address of a parallel port that is not listed, in hexadecimal\n"
      "(Device Manager: the port's Resources, its first I/O range), e.g. 0xD010:");
  if (services_.prompts.ExecModal(dialog) != QDialog::Accepted) return;
  const frontend::TypedPort typed = frontend::ParseTypedPort(dialog.textValue().toStdString());
  if (!typed.address) {
    services_.prompts.Error(QString::fromStdString(typed.error));
    return;
  }
  const std::optional<uint16_t> address = typed.address;
  const QString entry = QString::fromStdString(typed.entry);
  if (PortBox->findText(entry, Qt::MatchExactly) < 0) {
    std::vector<uint16_t> given = RecallGivenPorts();
    given.push_back(*address);
    RememberGivenPorts(given);
    engine_->SetGivenPorts(given);
    if (!OpenPortAndList()) {
      services_.prompts.Beep();
      services_.prompts.Error(engine_->PortOpenFailure());
      return;
    }
  }
  PortBox->setCurrentIndex(PortBox->findText(entry, Qt::MatchExactly));
  // As if picked from the list: selected, and kept for the next start.
  emit PortBox->activated(PortBox->currentIndex());
}

void TMainForm::FormDestroy() { engine_->Close(); }

void TMainForm::PortBoxChange() {
  engine_->SelectPort(PortBox->currentIndex());
  // Where the card is looked for, at start and after each change: the list shows addresses only, and
  // with a second port (a PCIe card's) the card is often on the other one.
  const int index = PortBox->currentIndex();
  const std::string text =
      frontend::PortStatusText(engine_->PortCaption(index), engine_->PortDriverInUse(), engine_->IsUsbEntry(index));
  if (!text.empty()) SetStatusText(QString::fromLocal8Bit(text.c_str()));
}

bool TMainForm::ImagesReady() { return engine_->ImagesReady(); }
