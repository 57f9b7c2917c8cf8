#include "CliPrompts.h"

#include <string>

#include "RunLog.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string Simplified(const std::string& text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (IsSpace(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

void CliPrompts::Line(const char* kind, const std::string& text) {
  if (muted_) return;
  if (hook_) hook_(context_);
  // A box's lines stay lines (a verify report has one difference on each), the later ones
  // indented so that a reader sees where the message ends.
  std::string joined;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Simplified(text.substr(start, end - start));
    if (!line.empty()) joined += (joined.empty() ? "" : "\n  ") + line;
    start = end + 1;
  }
  const std::string line = std::string(kind) + ": " + joined;
  std::fprintf(err_, "%s\n", line.c_str());
  std::fflush(err_);
  if (log_) log_->Line(line);
}

void CliPrompts::Error(const std::string& text) {
  ++errors_;
  Line("error", text);
}

void CliPrompts::Information(const std::string& text) { Line("note", text); }

bool CliPrompts::Confirm(const std::string& text) {
  std::string flat = text;
  for (char& c : flat)
    if (c == '\n') c = ' ';
  const std::string question = Simplified(flat);
  if (answerYes_) return true;
  if (!interactive_) {
    Line("error", question + " (no terminal to ask; answered No)");
    return false;
  }
  if (hook_) hook_(context_);
  std::fprintf(err_, "%s [y/N] ", question.c_str());
  std::fflush(err_);
  std::string answer;
  for (int c; (c = std::fgetc(in_)) != EOF && c != '\n';) answer.push_back(char(c));
  if (log_) log_->Line(question + " [y/N] " + answer);
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}
