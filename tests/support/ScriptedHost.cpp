/*
 * Records each call as one text line in the shared calls list, so a test can compare the order of
 * different kinds of call. ShowMessage also takes the next scripted answer, which makes the order
 * of the answers queue the order of the Yes/No questions.
 */
#include "ScriptedHost.h"

#include "Readiness.h"

namespace ulvenar::test {

std::string ToString(MessageKind kind) {
  switch (kind) {
    case MessageKind::Information: return "Information";
    case MessageKind::Confirmation: return "Confirmation";
    case MessageKind::Error: return "Error";
  }
  // Reached only by a value that has no case above.
  return "?";
}

MessageAnswer ScriptedHost::ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) {
  const std::string line = ToString(kind) + (buttons == MessageButtons::Ok ? " Ok: " : " YesNo: ") + text;
  messages.push_back(line);
  calls.push_back("message " + line);
  // Returns before the queue is looked at, so an Ok box cannot use up the answer meant for a later
  // question.
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answers.empty()) {
    OnUnscriptedQuestion(text);
    return MessageAnswer::No;
  }
  const MessageAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

void ScriptedHost::OnUnscriptedQuestion(const std::string& text) { unscriptedQuestions.push_back(text); }

void ScriptedHost::SetFolderText(const std::string& text) {
  folderText = text;
  calls.push_back("folder " + text);
}

void ScriptedHost::SelectRow(int row) {
  selectedRow = row;
  calls.push_back("select " + std::to_string(row));
}

void ScriptedHost::SetControlsEnabled(bool enable) {
  enabled = enable;
  calls.push_back(enable ? "idle" : "busy");
}

void ScriptedHost::ShowProgress(const std::string& text) { calls.push_back("progress " + text); }

void ScriptedHost::OpenWithShell(const std::string& path) {
  opened.push_back(path);
  calls.push_back("open " + path);
}

void ScriptedHost::WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) {
  // Kept out of calls because the number of waits can vary with timing.
  ++waits;
  WaitUntilReadable(descriptors, pause);
}

}  // namespace ulvenar::test
