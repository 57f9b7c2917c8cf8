// The program's main job on a simulated card, with no one at the keyboard: the main window starts on
// a fresh AT90S8515 card with its 24C64 (as "-SIM" starts it), the three sample images are chosen
// through its File menu (the open dialog answered with their names), and Program is pressed. The
// status texts are printed as the window shows them; afterwards the card's flash, internal EEPROM,
// 24C64 and lock bits are compared with the images.
//
//   tamrick-demo [--screenshots DIR] [examples folder]
//
// With --screenshots it also opens the Clear files dialog and the About box, and writes pictures
// of the window after loading, of the two dialogs, and of the window while Program runs into DIR.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <exception>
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

    const bool ok = form.StatusText() == "Device programmed." && prompts.boxes == 0 && flashDiff == 0 && intDiff == 0 &&
                    extDiff == 0 && locked && !sim.card.Powered() && (pictures.isEmpty() || pictured == 4);
    std::printf("\n%s\n", ok ? "DEMO PASSED: the card holds the three images." : "DEMO FAILED");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("DEMO FAILED: %s\n", e.what());
    return 1;
  }
}
