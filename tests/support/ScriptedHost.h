// A scripted stand-in for the window: answers message boxes from a queue of
// answers and records every call the pipeline makes, in order, as text lines
// such as "message Error Ok: Failed to convert." or "select 2". A question
// with no scripted answer is answered No and recorded; RecordingHost makes it
// fail the running test.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "RunHost.h"

namespace ulvenar::test {

class ScriptedHost : public RunHost {
 public:
  // Inputs the run reads.
  std::vector<std::string> rows;
  int formatIndex = 0;
  std::string folderText;
  // Answers for Yes/No questions, taken from the front; Ok boxes take none.
  std::deque<MessageAnswer> answers;

  // Everything that happened, one line per call.
  std::vector<std::string> calls;
  // Only the message boxes, as "Kind Buttons: text".
  std::vector<std::string> messages;
  std::vector<std::string> opened;
  // The texts of Yes/No questions that found no scripted answer.
  std::vector<std::string> unscriptedQuestions;
  int selectedRow = -1;
  bool enabled = true;

  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override;
  void ProcessPendingMessages() override;
  int RowCount() const override { return static_cast<int>(rows.size()); }
  std::string RowPath(int row) const override { return rows.at(static_cast<std::size_t>(row)); }
  int FormatIndex() const override { return formatIndex; }
  std::string FolderText() const override { return folderText; }
  void SetFolderText(const std::string& text) override;
  void SelectRow(int row) override;
  void SetControlsEnabled(bool enabled, EditColour editColour) override;
  void ShowProgress(const std::string& text) override;
  void OpenWithShell(const std::string& path) override;

  // Calls recorded without the "process" lines, which are noise for most tests.
  std::vector<std::string> CallsWithoutPumping() const;

 protected:
  // Called after the question is recorded, before it is answered No.
  virtual void OnUnscriptedQuestion(const std::string& text);
};

std::string ToString(MessageKind kind);

}  // namespace ulvenar::test
