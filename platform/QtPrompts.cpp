#include "QtPrompts.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStringList>

namespace {
QWidget* Parent() { return QApplication::activeWindow(); }
QString Title() { return QApplication::applicationDisplayName(); }
}  // namespace

void QtPrompts::Beep() { QApplication::beep(); }

void QtPrompts::Error(const std::string& text) {
  QMessageBox::critical(Parent(), Title(), QString::fromStdString(text), QMessageBox::Ok);
}

void QtPrompts::Information(const std::string& text) {
  QMessageBox::information(Parent(), Title(), QString::fromStdString(text), QMessageBox::Ok);
}

bool QtPrompts::Confirm(const std::string& text) {
  return QMessageBox::question(Parent(), Title(), QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<QString> QtPrompts::OpenFile(QWidget* parent, const FileOpenRequest& request) {
  QFileDialog dialog(parent, QString(), DialogStartFolder(request.initialDir), QtFileFilter(request.filter));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

std::optional<QString> QtPrompts::SaveFile(QWidget* parent, const FileOpenRequest& request) {
  QFileDialog dialog(parent, QString(), DialogStartFolder(request.initialDir), QtFileFilter(request.filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A name typed without an ending gets the chosen type's: what is saved follows the ending.
  const auto suffixOf = [](const QString& qtFilter) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\(\\*\\.(\\w+)")).match(qtFilter);
    return match.hasMatch() ? match.captured(1) : QString();
  };
  dialog.setDefaultSuffix(QStringLiteral("hex"));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, suffixOf](const QString& filter) {
    if (const QString suffix = suffixOf(filter); !suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  });
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

std::optional<QString> QtPrompts::ChooseDirectory(QWidget* parent, const QString& start) {
  // Qt's own dialog, so that it offers no button to create a folder (a native one would).
  QFileDialog dialog(parent, QStringLiteral("Data directory"), DialogStartFolder(start));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
  if (QWidget* newFolder = dialog.findChild<QWidget*>(QStringLiteral("newFolderButton"))) newFolder->hide();
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dialog.selectedFiles().first());
}

int QtPrompts::ExecModal(QDialog& dialog) { return dialog.exec(); }

QString QtFileFilter(const QString& pipeFilter) {
  const QStringList parts = pipeFilter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    // Names are case-sensitive here; files copied from other systems often end in ".HEX".
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (const QString& pattern : QStringList(patterns))
      if (!patterns.contains(pattern.toUpper())) patterns << pattern.toUpper();
    out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
  }
  return out.join(QStringLiteral(";;"));
}

QString DialogStartFolder(const QString& folder) {
  // ".\" is the stored default: the process's current directory.
  if (folder.isEmpty() || folder == QStringLiteral(".\\") || !QDir(folder).exists()) return QDir::currentPath();
  return folder;
}
