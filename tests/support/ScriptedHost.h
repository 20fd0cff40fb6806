// A scripted stand-in for the window: hands the run its inputs, answers
// message boxes from a queue of answers and records every call the run makes,
// in order, as text lines such as "message Error Ok: Failed to convert." or
// "select 2". A question with no scripted answer is answered No and
// recorded; RecordingHost makes it fail the running test. It also holds the
// stop token a test hands to its run, as the program holds its own.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "RunEvents.h"
#include "RunPlan.h"
#include "RunQuestions.h"
#include "StopToken.h"

namespace ulvenar::test {

class ScriptedHost : public RunQuestions, public RunEvents {
 public:
  // Inputs the run is handed (Inputs()).
  std::vector<std::string> rows;
  int formatIndex = 0;
  std::string folderText;
  // Answers for Yes/No questions, taken from the front; Ok boxes take none.
  std::deque<MessageAnswer> answers;
  StopToken stop;

  // Everything that happened, one line per call; waits are only counted.
  std::vector<std::string> calls;
  // Only the message boxes, as "Kind Buttons: text".
  std::vector<std::string> messages;
  std::vector<std::string> opened;
  // The texts of Yes/No questions that found no scripted answer.
  std::vector<std::string> unscriptedQuestions;
  int selectedRow = -1;
  bool enabled = true;
  int waits = 0;

  RunInputs Inputs() const { return RunInputs{rows, formatIndex, folderText}; }

  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override;
  void SetFolderText(const std::string& text) override;
  void SetControlsEnabled(bool enabled) override;
  void SelectRow(int row) override;
  void ShowProgress(const std::string& text) override;
  // A plain poll: a test's host has no events of its own to handle.
  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override;
  void OpenWithShell(const std::string& path) override;

 protected:
  // Called after the question is recorded, before it is answered No.
  virtual void OnUnscriptedQuestion(const std::string& text);
};

std::string ToString(MessageKind kind);

}  // namespace ulvenar::test
