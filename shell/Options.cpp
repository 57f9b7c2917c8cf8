#include "Options.h"

QString CommandTail(const QStringList& arguments) { return arguments.mid(1).join(' '); }

void ParseOptions(const QString& commandLine) {
  const QString upper = commandLine.toUpper();
  PulseClock = !upper.contains("-NOCLK");
  LogBytes = upper.contains("-LOGBYTE");
  UseSimulator = upper.contains("-SIM");
  DatasheetTiming = upper.contains("-SLOWCLK");
}
