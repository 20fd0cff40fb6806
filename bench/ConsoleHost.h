// The window of a conversion run replaced by a console, for the runs the
// benchmarks time: it hands the run its rows, format and folder, answers Yes
// to every question, prints every message and every row's progress on
// standard output and opens nothing. Each progress line carries the resident
// memory at the row's start and the peak so far, so a batch shows whether
// memory stays flat:
//   "   3 Converting "IMG_0003.CR2"... resident_kb 9120 peak_kb 98304"
#pragma once

#include <string>
#include <vector>

#include "RunHost.h"

namespace ulvenar::bench {

class ConsoleHost : public RunHost {
 public:
  ConsoleHost(std::vector<std::string> rows, int formatIndex, std::string folder);

  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override;
  void ProcessPendingMessages() override {}
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::string RowPath(int row) const override { return rows_.at(static_cast<std::size_t>(row)); }
  int FormatIndex() const override { return formatIndex_; }
  std::string FolderText() const override { return folder_; }
  void SetFolderText(const std::string& text) override { folder_ = text; }
  void SelectRow(int row) override { row_ = row; }
  void SetControlsEnabled(bool, EditColour) override {}
  void ShowProgress(const std::string& text) override;
  void OpenWithShell(const std::string& path) override;

  // The run reached its summary (which opens the last output) and showed no
  // error on the way: every row was converted.
  bool Succeeded() const { return opened_ && errors_ == 0; }

 private:
  std::vector<std::string> rows_;
  int formatIndex_;
  std::string folder_;
  int row_ = -1;
  int errors_ = 0;
  bool opened_ = false;
};

}  // namespace ulvenar::bench
