// What the window remembers from run to run beside the data directory: the port, processor and
// EEPROM entries, the Lockbits tick and each memory's recent files.
#include <QCheckBox>
#include <QComboBox>

#include "Guard.h"
#include "MainUnit.h"
#include "PortAddress.h"
#include "PortChoice.h"
#include "UserSettings.h"

namespace {

std::string Bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

std::optional<QString> TMainForm::Recall(const QString& name) {
  settings::Failure failure;
  const std::optional<std::string> text = settings::UserSettings(services_.registry).Read(Bytes(name), failure);
  if (!failure.empty()) ReportRememberFailure(QString::fromStdString(failure));
  if (!text) return std::nullopt;
  return QString::fromLocal8Bit(*text);
}

void TMainForm::Remember(const QString& name, const QString& value) {
  const settings::Failure failure = settings::UserSettings(services_.registry).Remember(Bytes(name), Bytes(value));
  if (!failure.empty()) ReportRememberFailure(QString::fromStdString(failure));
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
  std::vector<std::string> files;
  for (const QString& file : recent_[int(slot)]) files.push_back(Bytes(file));
  const settings::Failure failure = settings::UserSettings(services_.registry).RememberRecentFiles(int(slot), files);
  if (!failure.empty()) ReportRememberFailure(QString::fromStdString(failure));
}

std::vector<uint16_t> TMainForm::RecallGivenPorts() {
  return ParsePortList(Recall(settings::kGivenPorts).value_or(QString()).toStdString());
}

void TMainForm::RememberGivenPorts(const std::vector<uint16_t>& addresses) {
  Remember(settings::kGivenPorts, QString::fromStdString(PortListText(addresses)));
}

// Entries that are not there any more (a port taken out, a text written by hand) leave the
// start-up default, without a box.
void TMainForm::ReadRememberedSettings() {
  const auto select = [this](QComboBox* box, const QString& name) {
    if (const std::optional<QString> text = Recall(name)) {
      std::vector<std::string> entries;
      for (int i = 0; i < box->count(); ++i) entries.push_back(box->itemText(i).toStdString());
      if (const std::optional<int> index = frontend::EntryIndex(entries, text->toStdString()))
        box->setCurrentIndex(*index);
    }
  };
  select(ProcessorBox, settings::kProcessor);
  select(EepromBox, settings::kEeprom);
  if (PortBox->count() > 0) {
    select(PortBox, settings::kPort);
    PortBoxChange();
  }
  const settings::UserSettings stored(services_.registry);
  settings::Failure failure;
  if (const std::optional<bool> lock = stored.ReadLockbits(failure)) ChkLock->setChecked(*lock);
  if (!failure.empty()) ReportRememberFailure(QString::fromStdString(failure));

  for (int slot = 0; slot < 3; ++slot) {
    QStringList& list = recent_[slot];
    list.clear();
    failure.clear();
    for (const std::string& file : stored.ReadRecentFiles(slot, failure)) list << QString::fromLocal8Bit(file);
    if (!failure.empty()) ReportRememberFailure(QString::fromStdString(failure));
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
  connect(PortBox, &QComboBox::activated, this, keep(settings::kPort, [this] { return PortBox->currentText(); }));
  // Also when identifying a card selects its processor: the next start begins with the chip last seen.
  connect(ProcessorBox, &QComboBox::currentIndexChanged, this,
          keep(settings::kProcessor, [this] { return ProcessorBox->currentText(); }));
  connect(EepromBox, &QComboBox::currentIndexChanged, this,
          keep(settings::kEeprom, [this] { return EepromBox->currentText(); }));
  connect(ChkLock, &QCheckBox::toggled, this, keep(settings::kLockbits, [this] {
            return ChkLock->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
          }));
}
