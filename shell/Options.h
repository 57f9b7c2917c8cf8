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
