#include "CliPrompts.h"

#include <QStringList>
#include <string>

void CliPrompts::Line(const char* kind, const QString& text) {
  if (muted_) return;
  if (hook_) hook_(context_);
  // A box's lines stay lines (a verify report has one difference on each), the later ones
  // indented so that a reader sees where the message ends.
  QStringList lines = text.split('\n');
  for (QString& line : lines) line = line.simplified();
  lines.removeAll(QString());
  std::fprintf(err_, "%s: %s\n", kind, lines.join("\n  ").toLocal8Bit().constData());
  std::fflush(err_);
}

void CliPrompts::Error(const QString& text) {
  ++errors_;
  Line("error", text);
}

void CliPrompts::Information(const QString& text) { Line("note", text); }

bool CliPrompts::Confirm(const QString& text) {
  const QString question = QString(text).replace('\n', ' ').simplified();
  if (answerYes_) return true;
  if (!interactive_) {
    Line("error", question + " (no terminal to ask; answered No)");
    return false;
  }
  if (hook_) hook_(context_);
  std::fprintf(err_, "%s [y/N] ", question.toLocal8Bit().constData());
  std::fflush(err_);
  std::string answer;
  for (int c; (c = std::fgetc(in_)) != EOF && c != '\n';) answer.push_back(char(c));
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}
