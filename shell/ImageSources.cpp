// The ways to an image besides the open dialog: File | Recent files, a file dropped on a row, the
// command line, and the keyboard on the rows' file texts. Each ends in LoadImage, so the image, the
// file text, the status note and the error boxes are the dialog's.
#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>
#include <algorithm>

#include "FileRows.h"
#include "Guard.h"
#include "MainUnit.h"
#include "StaticText.h"
#include "UserSettings.h"

namespace {

// The File menu's list and the shared rules keep the same number of files.
static_assert(TMainForm::kRecentFiles == settings::kRecentFiles);

const char* const kSections[] = {"Flash", "Int. eeprom", "Ext. eeprom"};

// A menu item's text shows '&' as it is, not as a mnemonic.
QString MenuText(const QString& text) { return QString(text).replace('&', "&&"); }

}  // namespace

void TMainForm::SetUpFileRows() {
  const struct {
    TStaticText* link;
    QLabel* file;
    const char* what;
  } rows[] = {
      {LbSelFlash, LbFlash, "flash"}, {LbSelInt, LbInt, "internal EEPROM"}, {LbSelExt, LbExt, "external EEPROM"}};
  for (int i = 0; i < 3; ++i) {
    const auto& row = rows[i];
    // The file text is the row's stop for Tab; the blue text is for the mouse.
    row.file->setFocusPolicy(Qt::StrongFocus);
    row.link->setAccessibleName(row.link->text().chopped(1));
    row.link->setAccessibleDescription(QStringLiteral("Chooses the %1 image's file.").arg(row.what));
    ShowImageFile(ImageSlot(i), QString());
    for (QWidget* widget : {static_cast<QWidget*>(row.link), static_cast<QWidget*>(row.file)}) {
      widget->setAcceptDrops(true);
      widget->installEventFilter(this);
    }
  }
}

bool TMainForm::FileRowEvent(QObject* watched, QEvent* event) {
  const QWidget* const rows[3][2] = {{LbSelFlash, LbFlash}, {LbSelInt, LbInt}, {LbSelExt, LbExt}};
  int row = -1;
  for (int i = 0; i < 3; ++i)
    if (watched == rows[i][0] || watched == rows[i][1]) row = i;
  if (row < 0) return false;
  auto* file = static_cast<QLabel*>(const_cast<QWidget*>(rows[row][1]));
  const ImageSlot slot = ImageSlot(row);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Anything with addresses comes in, so that a drop that must be refused can say why; but only
      // as a copy: a drag that offers only to move would have its source delete the file.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!drag->mimeData()->hasUrls() || !(drag->possibleActions() & Qt::CopyAction)) return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!(drop->possibleActions() & Qt::CopyAction)) return false;
      // A copy, never a move: the source keeps its file whatever the drop comes to.
      drop->setDropAction(Qt::CopyAction);
      if (DropOnRow(slot, drop->mimeData()))
        drop->accept();
      else
        drop->ignore();
      return true;
    }
    case QEvent::KeyPress: {
      if (watched != file) return false;
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool activates = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
      if (!activates || (key->modifiers() & ~Qt::KeypadModifier)) return false;
      // As a click on the row's blue text.
      void (TMainForm::*const handlers[])() = {&TMainForm::LbSelFlashClick, &TMainForm::LbSelIntClick,
                                               &TMainForm::Load1Click};
      Guarded(services_.prompts, [this, handler = handlers[row]] { (this->*handler)(); })();
      return true;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      if (watched != file) return false;
      // QLabel draws no focus of its own: the focused file text is drawn as a selection.
      const bool focused = event->type() == QEvent::FocusIn;
      QPalette selected = file->palette();
      selected.setColor(QPalette::Window, selected.color(QPalette::Highlight));
      selected.setColor(QPalette::WindowText, selected.color(QPalette::HighlightedText));
      file->setPalette(focused ? selected : QPalette());  // an empty palette: the page's again
      file->setAutoFillBackground(focused);
      return false;
    }
    default:
      return false;
  }
}

bool TMainForm::DropOnRow(ImageSlot slot, const QMimeData* data) {
  Prompts& prompts = services_.prompts;
  const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
  std::vector<frontend::DroppedItem> items;
  for (const QUrl& url : urls)
    items.push_back({url.isLocalFile(), url.toDisplayString().toStdString(),
                     QDir::toNativeSeparators(url.toLocalFile()).toStdString()});
  const frontend::DropDecision decision = frontend::DecideDrop(items, !PageControl1->isEnabled());
  const QString refusal = QString::fromStdString(decision.refusal);
  const QString file = QString::fromStdString(decision.file);
  // The drop ends before any box appears: the program the file came from waits for its end.
  QMetaObject::invokeMethod(
      this,
      Guarded(prompts,
              [this, &prompts, slot, file, refusal] {
                if (!refusal.isEmpty()) {
                  prompts.Beep();
                  prompts.Information(refusal);
                } else if (!PageControl1->isEnabled()) {
                  // A command started before the queued load: the images are its own until it ends.
                  prompts.Beep();
                  prompts.Information(QString::fromUtf8(frontend::kBusyDropRefusal));
                } else {
                  LoadImage(slot, file);
                }
              }),
      Qt::QueuedConnection);
  return refusal.isEmpty();
}

void TMainForm::LoadStartupImages(const StartupImages& images) {
  const QString files[] = {images.flash, images.intEeprom, images.extEeprom};
  for (int i = 0; i < 3; ++i) {
    if (files[i].isEmpty()) continue;
    // The file text and the recent files show where the file is, wherever the program was started.
    const QString file = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(files[i]).absoluteFilePath()));
    Guarded(services_.prompts, [this, i, file] { LoadImage(ImageSlot(i), file); })();
  }
}

void TMainForm::AddRecentFile(ImageSlot slot, const QString& loaded) {
  // Whole paths: the list outlives the folder the program was started in.
  const QString file = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(loaded).absoluteFilePath()));
  QStringList& list = recent_[int(slot)];
  std::vector<std::string> files;
  for (const QString& entry : list) files.push_back(entry.toStdString());
  settings::AddRecentFile(files, file.toStdString());
  list.clear();
  for (const std::string& entry : files) list << QString::fromStdString(entry);
  RememberRecentFiles(slot);
  RecentFilesChanged();
}

void TMainForm::RecentFilesChanged() {
  bool any = false;
  for (const QStringList& list : recent_) any = any || !list.isEmpty();
  Recentfiles1->menuAction()->setEnabled(any);
}

// The items are made as the menu opens: never while one of them is being handled.
void TMainForm::RebuildRecentMenu() {
  Recentfiles1->clear();  // Clearrecent1 is the window's and stays
  for (int i = 0; i < 3; ++i) {
    const QStringList& list = recent_[i];
    if (list.isEmpty()) continue;
    Recentfiles1->addSection(kSections[i]);
    for (const QString& file : list) {
      const QFileInfo info(file);
      QString text = info.fileName();
      // Two files of one name in a section are told apart by their folders.
      const auto sameName = [&](const QString& other) { return QFileInfo(other).fileName() == info.fileName(); };
      if (std::count_if(list.begin(), list.end(), sameName) > 1)
        text += QStringLiteral("  (%1)").arg(QDir::toNativeSeparators(info.absolutePath()));
      QAction* action = Recentfiles1->addAction(MenuText(text));
      action->setToolTip(file);
      const ImageSlot slot = ImageSlot(i);
      connect(action, &QAction::triggered, this,
              Guarded(services_.prompts, [this, slot, file] { OpenRecentFile(slot, file); }));
    }
  }
  Recentfiles1->addSeparator();
  Recentfiles1->addAction(Clearrecent1);
}

void TMainForm::OpenRecentFile(ImageSlot slot, const QString& file) {
  if (!ImagesReady()) return;
  if (!QFileInfo::exists(file)) {
    recent_[int(slot)].removeIf([&](const QString& entry) { return entry == file; });
    RememberRecentFiles(slot);
    RecentFilesChanged();
    services_.prompts.Beep();
    services_.prompts.Error(QStringLiteral("\"%1\" is no longer there: it was taken off the recent files.").arg(file));
    return;
  }
  LoadImage(slot, file);
}

void TMainForm::Clearrecent1Click() {
  for (int i = 0; i < 3; ++i) {
    recent_[i].clear();
    RememberRecentFiles(ImageSlot(i));
  }
  RecentFilesChanged();
}
