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
          "through a PC parallel port. The options count in any letter case, wherever they stand.\n"
          "\n"
          "Options:\n"
          "  -NOCLK       the card has its own oscillator: the programmer makes no clock\n"
          "  -LOGBYTE     log every byte sent to and read from the card in kelbyte.log (current folder)\n"
          "  -SIM         a simulated card instead of the parallel port\n"
          "  -SLOWCLK     the controller datasheet's timing: 3 clock pulses per SCK phase and\n"
          "               per RESET pulse, for a card that does not answer the default timing\n"
          "  -h, --help   show this help and exit\n"
          "  --version    show the program's name and version and exit\n");
  }
  return std::nullopt;
}
