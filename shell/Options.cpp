#include "Options.h"

#include "VersionInfo.h"

QString CommandTail(const QStringList& arguments) { return arguments.mid(1).join(' '); }

void ParseOptions(const QString& commandLine) {
  const QString upper = commandLine.toUpper();
  PulseClock = !upper.contains("-NOCLK");
  LogBytes = upper.contains("-LOGBYTE");
  UseSimulator = upper.contains("-SIM");
  DatasheetTiming = upper.contains("-SLOWCLK");
}

std::optional<QString> InformationRequest(const QStringList& arguments) {
  for (const QString& argument : arguments.mid(1)) {
    if (argument == "--version")
      return "tamrick " + QString::fromStdString(ShortVersion(TAMRICK_FILE_VERSION)) + "\n";
    if (argument == "--help" || argument == "-h")
      return QStringLiteral(
          "Usage: tamrick [OPTION]...\n"
          "Tamrick's window: programs AVR-based smart cards (AT90S8515 or AT90S4414 with a 24C64 EEPROM)\n"
          "through a PC parallel port. -NOCLK, -LOGBYTE, -SIM and -SLOWCLK count in any letter case,\n"
          "wherever they stand, also inside a longer word.\n"
          "\n"
          "Options:\n"
          "  -NOCLK       the card has its own oscillator: the programmer makes no clock\n"
          "  -LOGBYTE     log every byte sent to and read from the card in kelbyte.log (current folder)\n"
          "  -SIM         a simulated card instead of the parallel port\n"
          "  -SLOWCLK     the controller datasheet's timing: 3 clock pulses per SCK phase and\n"
          "               per RESET pulse, for a card that does not answer the default timing\n"
          "  --flash FILE, --int FILE, --ext FILE\n"
          "               load the flash, internal EEPROM or external EEPROM image once the window\n"
          "               has opened, as its File menu would (also --flash=FILE)\n"
          "  -h, --help   show this help and exit\n"
          "  --version    show the program's name and version and exit\n");
  }
  return std::nullopt;
}

ImageOptions TakeImageOptions(const QStringList& arguments) {
  ImageOptions out;
  const struct {
    QString option;
    QString StartupImages::*file;
  } options[] = {
      {"--flash", &StartupImages::flash}, {"--int", &StartupImages::intEeprom}, {"--ext", &StartupImages::extEeprom}};
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    bool taken = false;
    for (const auto& o : options) {
      if (i == 0) break;  // the program's own name
      QString file;
      if (argument == o.option) {
        if (i + 1 == arguments.size()) {
          out.error = o.option + " needs a file name.";
          taken = true;
          break;
        }
        file = arguments[++i];
      } else if (argument.startsWith(o.option + '=')) {
        file = argument.mid(o.option.size() + 1);
      } else {
        continue;
      }
      taken = true;
      if (file.isEmpty())
        out.error = o.option + " needs a file name.";
      else
        out.images.*o.file = file;
      break;
    }
    if (!taken) out.rest << argument;
  }
  return out;
}
