#include "ScriptedPrompts.h"

#include <QDialog>

namespace {
template <typename T>
T Take(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  T value = std::move(queue.front());
  queue.pop_front();
  return value;
}
}  // namespace

void ScriptedPrompts::Beep() { Record("beep", {}); }
void ScriptedPrompts::Error(const std::string& text) { Record("error", QString::fromStdString(text)); }
void ScriptedPrompts::Information(const std::string& text) { Record("information", QString::fromStdString(text)); }

bool ScriptedPrompts::Confirm(const std::string& text) {
  Record("confirm", QString::fromStdString(text));
  return Take(confirmAnswers, false);
}

std::optional<QString> ScriptedPrompts::OpenFile(QWidget*, const FileOpenRequest& request) {
  Record("openFile", request.initialDir);
  fileRequests.push_back(request);
  return Take(fileAnswers, std::optional<QString>());
}

std::optional<QString> ScriptedPrompts::SaveFile(QWidget*, const FileOpenRequest& request) {
  Record("saveFile", request.initialDir);
  saveRequests.push_back(request);
  return Take(saveAnswers, std::optional<QString>());
}

std::optional<QString> ScriptedPrompts::ChooseDirectory(QWidget*, const QString& start) {
  Record("chooseDirectory", start);
  return Take(directoryAnswers, std::optional<QString>());
}

int ScriptedPrompts::ExecModal(QDialog& dialog) {
  Record("modal", dialog.objectName());
  auto answer = Take(modalAnswers, std::function<int(QDialog&)>());
  return answer ? answer(dialog) : int(QDialog::Rejected);
}

void ScriptedPrompts::Record(const QString& kind, const QString& text) {
  const Call call{kind, text};
  if (onCall) onCall(call);
  calls.push_back(call);
}

std::vector<QString> ScriptedPrompts::Texts(const QString& kind) const {
  std::vector<QString> out;
  for (const Call& c : calls)
    if (c.kind == kind) out.push_back(c.text);
  return out;
}
