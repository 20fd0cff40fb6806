/*
 * Stands in for the desktop by writing down each call and answering from queues. The call is
 * recorded first, then a waiting hook runs, and only then is an answer taken from the front of its
 * queue. A hook that throws therefore leaves the call on record and the scripted answer unused.
 * Where no answer is scripted, the test is marked as failed but goes on with a cancel or a No.
 */
#include "RecordingPlatform.h"

#include <gtest/gtest.h>

#include "ScriptedHost.h"

namespace ulvenar::test {

std::optional<QStringList> RecordingPlatform::GetOpenFileNames(QFileDialog& dialog) {
  calls.push_back("open-dialog");
  lastOpenDialog = &dialog;
  // The hook is cleared before it runs, so it fires once even if it throws or causes another
  // dialog to open.
  if (whileOpenDialog) std::exchange(whileOpenDialog, nullptr)();
  if (chosenFiles.empty()) {
    ADD_FAILURE() << "unscripted file-open dialog";
    return std::nullopt;
  }
  std::optional<QStringList> result;
  // Swapping with the empty result moves the answer out of the queue; a scripted nullopt passes
  // through unchanged as a cancel.
  result.swap(chosenFiles.front());
  chosenFiles.pop_front();
  return result;
}

std::optional<QString> RecordingPlatform::BrowseForFolder(QWidget*, const QString& prompt, const QString& initial) {
  calls.push_back("browse " + prompt.toStdString() + "|" + initial.toStdString());
  if (chosenFolders.empty()) {
    ADD_FAILURE() << "unscripted folder chooser";
    return std::nullopt;
  }
  std::optional<QString> result;
  result.swap(chosenFolders.front());
  chosenFolders.pop_front();
  return result;
}

MessageAnswer RecordingPlatform::ShowMessage(QWidget*, MessageKind kind, MessageButtons buttons, const QString& text) {
  calls.push_back("message " + ToString(kind) + (buttons == MessageButtons::Ok ? " Ok: " : " YesNo: ") +
                  text.toStdString());
  if (whileMessage) std::exchange(whileMessage, nullptr)();
  // A box with only Ok never touches the queue, so answers are scripted for questions alone.
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answers.empty()) {
    ADD_FAILURE() << "unscripted question: " << text.toStdString();
    return MessageAnswer::No;
  }
  const MessageAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

void RecordingPlatform::ShowSimpleMessage(QWidget*, const QString& text) {
  calls.push_back("simple: " + text.toStdString());
}

void RecordingPlatform::OpenUrl(const QUrl& url) { calls.push_back("url " + url.toString().toStdString()); }

void RecordingPlatform::OpenFile(const QString& path) { calls.push_back("file " + path.toStdString()); }

void RecordingPlatform::AskForAttention(QWidget*) { calls.push_back("attention"); }

std::vector<std::string> RecordingPlatform::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> result;
  // Searching backwards from position 0 can only match at the very start. "message Error" picks
  // the error boxes, and an empty prefix returns every call.
  for (const auto& call : calls)
    if (call.rfind(prefix, 0) == 0) result.push_back(call);
  return result;
}

}  // namespace ulvenar::test
