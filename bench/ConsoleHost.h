// The window of a conversion run replaced by a console, for the runs the
// benchmarks time: it answers Yes to every question, prints every message and every row's progress on
// standard output and opens nothing. Each progress line carries the resident
// memory at the row's start and the peak so far, so a batch shows whether
// memory stays flat:
//   "   3 Converting "IMG_0003.CR2"... resident_kb 9120 peak_kb 98304"
#pragma once

#include <string>
#include <vector>

#include "RunEvents.h"
#include "RunQuestions.h"

namespace ulvenar::bench {

class ConsoleHost : public RunQuestions, public RunEvents {
 public:
  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override;
  void SetFolderText(const std::string&) override {}
  void SetControlsEnabled(bool) override {}
  void SelectRow(int row) override { row_ = row; }
  void ShowProgress(const std::string& text) override;
  // Nothing to handle meanwhile: a plain poll.
  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override;
  void OpenWithShell(const std::string& path) override;

  // The run reached its summary (which opens the last output) and showed no
  // error on the way: every row was converted.
  bool Succeeded() const { return opened_ && errors_ == 0; }

 private:
  int row_ = -1;
  int errors_ = 0;
  bool opened_ = false;
};

}  // namespace ulvenar::bench
