// What the window remembers from run to run beside the data directory: the port, processor and
// EEPROM entries, the Lockbits tick and each memory's recent files.
#include <QCheckBox>
#include <QComboBox>

#include "Exception.h"
#include "Guard.h"
#include "MainUnit.h"
#include "PortAddress.h"
#include "Registry.h"
#include "UserSettings.h"

namespace {

const QString kPort = "Port";
const QString kProcessor = "Processor";
const QString kEeprom = "EepromType";
const QString kLockbits = "Lockbits";
const QString kRecent[] = {"RecentFlash", "RecentInt", "RecentExt"};
const QString kGivenPorts = "GivenPorts";

}  // namespace

std::optional<QString> TMainForm::Recall(const QString& name) {
  if (!services_.registry) return std::nullopt;
  TRegistry registry(services_.registry, HKEY_CURRENT_USER);
  try {
    if (!OpenSettingForRead(registry, name)) return std::nullopt;
    return registry.ReadString(name);
  } catch (const Exception& error) {
    ReportRememberFailure(QString::fromStdString(error.Message()));
    return std::nullopt;
  }
}

void TMainForm::Remember(const QString& name, const QString& value) {
  if (!services_.registry) return;
  TRegistry registry(services_.registry, HKEY_CURRENT_USER);
  try {
    // Only a change is written: a store that cannot be written is then no bother while nothing
    // changes. An empty text is as good as no value.
    bool unchanged = value.isEmpty();
    if (OpenSettingForRead(registry, name))
      unchanged = registry.GetDataType(name) == REG_SZ && registry.ReadString(name) == value;
    if (unchanged) return;
    OpenSettingsForWrite(registry);
    registry.WriteString(name, value);
    registry.CloseKey();
  } catch (const Exception& error) {
    QString message = QString::fromStdString(error.Message());
    if (!services_.registry->ChangeFailure().empty())
      message += "\n" + QString::fromStdString(services_.registry->ChangeFailure());
    ReportRememberFailure(message);
  }
}

// Once a run: these are kept without the user asking, at every load and pick, and a box each time
// would stand in the way of the work.
void TMainForm::ReportRememberFailure(const QString& message) {
  if (rememberFailureShown_) return;
  rememberFailureShown_ = true;
  services_.prompts.Beep();
  services_.prompts.Error(message +
                          "\nThe recent files and the last port, processor and Lockbits settings are not kept for "
                          "the next start.");
}

void TMainForm::RememberRecentFiles(ImageSlot slot) {
  const QStringList& list = recent_[int(slot)];
  for (int i = 0; i < kRecentFiles; ++i)
    Remember(kRecent[int(slot)] + QString::number(i + 1), i < list.size() ? list[i] : QString());
}

std::vector<uint16_t> TMainForm::RecallGivenPorts() {
  return ParsePortList(Recall(kGivenPorts).value_or(QString()).toStdString());
}

void TMainForm::RememberGivenPorts(const std::vector<uint16_t>& addresses) {
  Remember(kGivenPorts, QString::fromStdString(PortListText(addresses)));
}

// Entries that are not there any more (a port taken out, a text written by hand) leave the
// start-up default, without a box.
void TMainForm::ReadRememberedSettings() {
  const auto select = [this](QComboBox* box, const QString& name) {
    if (const std::optional<QString> text = Recall(name)) {
      const int index = box->findText(*text, Qt::MatchExactly);
      if (index >= 0) box->setCurrentIndex(index);
    }
  };
  select(ProcessorBox, kProcessor);
  select(EepromBox, kEeprom);
  if (PortBox->count() > 0) {
    select(PortBox, kPort);
    PortBoxChange();
  }
  if (const std::optional<QString> lock = Recall(kLockbits); lock == "1" || lock == "0")
    ChkLock->setChecked(*lock == "1");

  for (int slot = 0; slot < 3; ++slot) {
    QStringList& list = recent_[slot];
    list.clear();
    for (int i = 1; i <= kRecentFiles; ++i) {
      const std::optional<QString> file = Recall(kRecent[slot] + QString::number(i));
      if (file && !file->isEmpty() && !list.contains(*file) && list.size() < kRecentFiles) list << *file;
    }
  }
  RecentFilesChanged();

  // From here on every change is kept.
  remembering_ = true;
}

void TMainForm::ConnectRememberedSettings() {
  const auto keep = [this](const QString& name, auto value) {
    return Guarded(services_.prompts, [this, name, value] {
      if (remembering_) Remember(name, value());
    });
  };
  connect(PortBox, &QComboBox::activated, this, keep(kPort, [this] { return PortBox->currentText(); }));
  // Also when identifying a card selects its processor: the next start begins with the chip last seen.
  connect(ProcessorBox, &QComboBox::currentIndexChanged, this,
          keep(kProcessor, [this] { return ProcessorBox->currentText(); }));
  connect(EepromBox, &QComboBox::currentIndexChanged, this, keep(kEeprom, [this] { return EepromBox->currentText(); }));
  connect(ChkLock, &QCheckBox::toggled, this,
          keep(kLockbits, [this] { return ChkLock->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); }));
}
