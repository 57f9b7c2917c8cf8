// The byte log: "kelbyte.log" in the current directory, created at the first record of a run
// when "-LOGBYTE" is given. Records go through the stream's buffering; the window closes the
// file when it is destroyed.
#include <QDate>
#include <QLocale>

#include "MainUnit.h"
#include "Options.h"

namespace {

QByteArray Ansi(const QString& text) { return text.toLocal8Bit(); }

}  // namespace

void TMainForm::LogByte(const QString& label, uint8_t value) {
  if (!LogBytes) return;
  if (!LogFile) {
    LogFile = std::fopen("kelbyte.log", "wt");
    // Not reported: the record is dropped and the next one tries again.
    if (!LogFile) return;
    const QString today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    std::fprintf(LogFile, "Quenlow LogFile %s\n", Ansi(today).constData());
    if (const VersionInfo* version = services_.version) {
      const bool debug = version->DebugBuild();
      if (debug) setWindowTitle("DebugBuild");
      // The program's own resource always carries both entries; a missing one prints empty.
      const QString product = QString::fromStdString(version->Query("ProductName").value_or(std::string()));
      const std::string fileVersion = version->Query("FileVersion").value_or(std::string());
      std::fprintf(LogFile, "Product Name: %s\n", Ansi(product).constData());
      std::fprintf(LogFile, "     Version: %s\n", Ansi(QString::fromStdString(ShortVersion(fileVersion))).constData());
      std::fprintf(LogFile, " Debug Build: %s\n", debug ? "true" : "false");
      std::fprintf(LogFile, " Pulse Clock: %s\n", PulseClock ? "true" : "false");
      std::fprintf(LogFile, "\n\n");
    }
  }
  std::fprintf(LogFile, "%s: %02x\n", Ansi(label).constData(), unsigned(value));
}
