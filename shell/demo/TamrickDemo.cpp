// The program's main job on a simulated card, with no one at the keyboard: the main window starts on
// a fresh AT90S8515 card with its 24C64 (as "-SIM" starts it), the three sample images are chosen
// through its File menu (the open dialog answered with their names), and Program is pressed. The
// status texts are printed as the window shows them; afterwards the card's flash, internal EEPROM,
// 24C64 and lock bits are compared with the images.
//
//   tamrick-demo [--screenshots DIR] [examples folder]
//
// With --screenshots it also opens the Clear files dialog and the About box, and writes pictures
// of the window after loading, of the two dialogs, and of the window while Program runs into DIR;
// afterwards, of the File menu with its recent files open, and of the window after a flash file
// was dropped on its row.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>

#include "Exception.h"
#include "HexFileUnit.h"
#include "MainFormTestAccess.h"
#include "MainServices.h"
#include "MainUnit.h"
#include "ModalResult.h"
#include "Options.h"
#include "Prompts.h"
#include "SimulatedCard.h"
#include "StaticText.h"
#include "SystemFamily.h"
#include "VersionInfo.h"

namespace {

// Message boxes go to the console; questions are answered No. The open dialog is answered with
// the queued file names; other dialogs are shown (and pictured, when asked), then cancelled.
class ConsolePrompts final : public Prompts {
 public:
  void Beep() override {}
  using Prompts::Confirm;
  using Prompts::Error;
  using Prompts::Information;
  void Error(const std::string& text) override { Show("error", QString::fromStdString(text)); }
  void Information(const std::string& text) override { Show("information", QString::fromStdString(text)); }
  bool Confirm(const std::string& text) override {
    Show("question (answered No)", QString::fromStdString(text));
    return false;
  }
  std::optional<QString> OpenFile(QWidget*, const FileOpenRequest&) override {
    if (files.empty()) return std::nullopt;
    QString file = files.front();
    files.pop_front();
    return file;
  }
  std::optional<QString> SaveFile(QWidget*, const FileOpenRequest&) override { return std::nullopt; }
  std::optional<QString> ChooseDirectory(QWidget*, const QString&) override { return std::nullopt; }
  int ExecModal(QDialog& dialog) override {
    if (picture) {
      dialog.show();
      QApplication::processEvents();
      picture(dialog);
      dialog.hide();
    }
    return mrCancel;
  }

  int boxes = 0;
  std::deque<QString> files;
  std::function<void(QWidget&)> picture;  // takes a shown dialog's picture

 private:
  void Show(const char* kind, const QString& text) {
    ++boxes;
    std::printf("  [%s box] %s\n", kind, qPrintable(QString(text).replace('\n', ' ')));
  }
};

// Bytes of `memory` that differ from the image within the first `size` bytes.
int Differences(std::span<const uint8_t> memory, const THexFile& image, size_t size) {
  int differ = 0;
  for (size_t a = 0; a < size; ++a) differ += memory[a] != image.ByteAt(int(a >> 8), int(a & 0xFF));
  return differ;
}

int LoadedBytes(const THexFile& image) {
  int n = 0;
  for (int a = 0; a < image.Size(); ++a) n += image.ByteAt(a >> 8, a & 0xFF) != 0xFF;
  return n;
}

// The offscreen platform's notes about window-manager hints it has no use for.
void QuietOffscreen(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.contains("propagateSizeHints") || message.startsWith("QStandardPaths:")) return;
  std::fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "warning: " : "", qPrintable(message));
}

// Lets the window system show what was just opened: pictures wait in real time, the card does not.
void Settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// File | Recent files opened as the keyboard opens it, its first item's tip shown: a picture of the
// screen around the window, since menus and tips are windows of their own.
void OpenRecentFilesMenu(TMainForm& form) {
  form.activateWindow();
  form.MainMenu->setActiveAction(form.File1->menuAction());
  Settle(300);
  form.File1->setActiveAction(form.Recentfiles1->menuAction());
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(form.File1, &right);
  Settle(300);
  const QList<QAction*> items = form.Recentfiles1->actions();
  for (QAction* item : items) {
    if (item->isSeparator()) continue;
    form.Recentfiles1->setActiveAction(item);
    const QRect at = form.Recentfiles1->actionGeometry(item);
    QToolTip::showText(form.Recentfiles1->mapToGlobal(at.topRight() + QPoint(6, 0)), item->toolTip(),
                       form.Recentfiles1);
    break;
  }
  Settle(500);
}

QPixmap ScreenAround(const QWidget& window, const QList<const QWidget*>& popups) {
  QRect area = window.frameGeometry();
  for (const QWidget* popup : popups)
    if (popup->isVisible()) area |= popup->frameGeometry();
  for (QWidget* tip : QApplication::topLevelWidgets())
    if (tip->isVisible() && tip->inherits("QTipLabel")) area |= tip->frameGeometry();
  area.adjust(-8, -8, 8, 8);
  return window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// A file manager's drag of one file, dropped on `target`.
void DropFile(QWidget* target, const QString& file) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(4, 4), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  PulseClock = true;
  LogBytes = false;
  UseSimulator = true;
  qInstallMessageHandler(QuietOffscreen);
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments().mid(1);
  QString pictures;
  if (args.size() >= 2 && args[0] == "--screenshots") {
    pictures = args[1];
    args = args.mid(2);
  }
  const QDir examples(args.isEmpty() ? QString(TAMRICK_EXAMPLES_DIR) : args[0]);

  SimulatedCard sim;
  ConsolePrompts prompts;
  MainFormServices services = [&] {
    MainFormServices s{prompts, sim.clock, &VersionInfo::Program()};
    s.lpt.family = SystemFamily::Host();
    s.lpt.family.platformId = PlatformId::Linux;
    s.lpt.simulatedPort = &sim.port;
    return s;
  }();

  int pictured = 0;
  auto picture = [&](QWidget& widget, const char* name) {
    if (pictures.isEmpty()) return;
    const QString file = QDir(pictures).filePath(name);
    if (!widget.grab().save(file)) throw Exception("cannot write " + file.toStdString());
    ++pictured;
    std::printf("  [picture] %s\n", qPrintable(file));
  };

  try {
    if (!pictures.isEmpty() && !QDir().mkpath(pictures)) throw Exception("cannot create " + pictures.toStdString());
    std::printf("Tamrick demo: a simulated AT90S8515 card with a 24C64 in the programmer.\n");
    TMainForm form(services);
    form.show();
    struct Image {
      const char* what;
      const char* file;
      QAction* menuItem;
      THexFile* image;
      QLabel* label;
    };
    // Chosen as a user chooses them: File | Load Flash, Load Internal eeprom, Load Hex.
    using A = TMainFormTestAccess;
    const Image loads[] = {{"flash", "flash.hex", form.LoadFlash1, A::flashHex(form), form.LbFlash},
                           {"internal EEPROM", "inteeprom.hex", form.LoadInternaleeprom1, A::intHex(form), form.LbInt},
                           {"external EEPROM", "exteeprom.hex", form.Load1, A::extHex(form), form.LbExt}};
    for (const Image& l : loads) {
      if (!l.image) throw Exception("the window did not create its images");
      prompts.files = {examples.filePath(l.file)};
      l.menuItem->trigger();
      if (!l.image->Loaded()) throw Exception(std::string("the ") + l.what + " image did not load");
      std::printf("Loaded %-16s %s (%d bytes)\n", l.what, qPrintable(l.label->text()), LoadedBytes(*l.image));
    }
    std::printf("Lock bits: %s\n", form.ChkLock->isChecked() ? "ticked" : "not ticked");
    if (!pictures.isEmpty()) {
      QApplication::processEvents();
      picture(form, "1-main-window.png");
      prompts.picture = [&](QWidget& dialog) { picture(dialog, "2-clear-files.png"); };
      form.clearBtn->click();  // cancelled: the images stay
      prompts.picture = [&](QWidget& dialog) { picture(dialog, "3-about.png"); };
      form.About1->trigger();
      prompts.picture = nullptr;
    }
    std::printf("\nProgram:\n");

    // The status bar as the window repaints it while the command lets it process its messages.
    QString shown;
    bool programmingPictured = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      // Halfway through the external EEPROM, the longest stretch of the run.
      if (!programmingPictured && form.extBar->value() * 2 >= form.extBar->maximum() && form.extBar->value() > 0) {
        programmingPictured = true;
        picture(form, "4-programming.png");
      }
      if (form.StatusText() == shown) return;
      shown = form.StatusText();
      std::printf("  [%8.3f s card time] %s\n", double(sim.clock.Peek()) / 1e6,
                  shown.isEmpty() ? "(status cleared)" : qPrintable(shown));
    });
    watch.start();
    const auto start = std::chrono::steady_clock::now();
    form.progBtn->click();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    watch.stop();
    std::printf("  [%8.3f s card time] %s\n", double(sim.clock.Peek()) / 1e6, qPrintable(form.StatusText()));
    std::printf("  chip: %s\n\n", qPrintable(form.chipidLabel->text()));

    const int flashDiff = Differences(sim.card.Flash(), *loads[0].image, sim.card.Flash().size());
    const int intDiff = Differences(sim.card.Eeprom(), *loads[1].image, sim.card.Eeprom().size());
    const int extDiff = Differences(sim.eeprom.Memory(), *loads[2].image, sim.eeprom.Memory().size());
    const bool locked = sim.card.LockBits() == 0;
    std::printf("Card check:\n");
    std::printf("  flash            %5zu bytes, %d differ from the image\n", sim.card.Flash().size(), flashDiff);
    std::printf("  internal EEPROM  %5zu bytes, %d differ from the image\n", sim.card.Eeprom().size(), intDiff);
    std::printf("  24C64            %5zu bytes, %d differ from the image\n", sim.eeprom.Memory().size(), extDiff);
    std::printf("  lock bits        %s\n", locked ? "programmed" : "not programmed");
    std::printf("  card             %s\n\n", sim.card.Powered() ? "still powered" : "powered down");
    std::printf("Port accesses %llu, card time %.1f s (1 us per access), simulated in %.1f s\n",
                static_cast<unsigned long long>(sim.port.Accesses()), double(sim.clock.Peek()) / 1e6, wall);

    const bool programmed = form.StatusText() == "Device programmed.";

    if (!pictures.isEmpty()) {
      OpenRecentFilesMenu(form);
      const QPixmap menu = ScreenAround(form, {form.File1, form.Recentfiles1});
      const QString file = QDir(pictures).filePath("5-recent-files.png");
      if (!menu.save(file)) throw Exception("cannot write " + file.toStdString());
      ++pictured;
      std::printf("  [picture] %s\n", qPrintable(file));
      QToolTip::hideText();
      form.Recentfiles1->close();
      form.File1->close();
      Settle(200);

      // The flash image dropped on its row, with the other two cleared; the file text keeps the focus.
      form.ClearFlashImage();
      form.ClearIntImage();
      form.ClearExtImage();
      DropFile(form.LbSelFlash, examples.absoluteFilePath("flash.hex"));
      form.LbFlash->setFocus();
      Settle(200);
      if (!loads[0].image->Loaded()) throw Exception("the dropped flash file did not load");
      picture(form, "6-dropped-file.png");
    }

    const bool ok = programmed && prompts.boxes == 0 && flashDiff == 0 && intDiff == 0 && extDiff == 0 && locked &&
                    !sim.card.Powered() && (pictures.isEmpty() || pictured == 6);
    std::printf("\n%s\n", ok ? "DEMO PASSED: the card holds the three images." : "DEMO FAILED");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("DEMO FAILED: %s\n", e.what());
    return 1;
  }
}
