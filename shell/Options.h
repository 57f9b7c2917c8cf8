#pragma once
#include <QString>
#include <QStringList>
#include <optional>

#include "LinkOptions.h"

// The command line as the entry point gets it: the arguments after the program's own name,
// joined with blanks.
QString CommandTail(const QStringList& arguments);

// Sets the four options from the command line text. An option counts wherever it stands
// and in any letter case, also inside a longer word; everything absent takes its default.
void ParseOptions(const QString& commandLine);

// What `--version` or `--help` among the arguments asks to be printed instead of opening the
// window (the first of them decides); nothing when neither is there. Answered before Qt starts,
// so it needs no display.
std::optional<QString> InformationRequest(const QStringList& arguments);

// Images the window loads as it opens, from "--flash FILE", "--int FILE" and "--ext FILE"
// (or "--flash=FILE"); an empty name loads nothing.
struct StartupImages {
  QString flash;
  QString intEeprom;
  QString extEeprom;
};

struct ImageOptions {
  StartupImages images;
  QStringList rest;  // the arguments without the image options, the program's name first
  QString error;     // an option left without its file name; empty when there was none
};

// Takes the image options and their file names out of the arguments, so that the options matched
// anywhere in the command line never see a file name ("--flash C:\-SIM.hex" is no "-SIM"). A name
// given twice for one memory: the later counts.
ImageOptions TakeImageOptions(const QStringList& arguments);
