// What the run tells the window as it goes, in this order: the trimmed folder
// text, busy, then per row its selection and progress text, idle again, and
// the output to open. How the window looks in each state (the folder edit's
// colour, the cursor, the panel) and how it keeps handling its events are the
// window's own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ulvenar {

class RunEvents {
 public:
  virtual ~RunEvents() = default;
  virtual void SetFolderText(const std::string& text) = 0;
  // false: busy (input disabled, closing refused); true: idle again. The
  // window is painted in that state before this returns.
  virtual void SetControlsEnabled(bool enabled) = 0;
  virtual void SelectRow(int row) = 0;
  // The progress panel's text, painted before this returns.
  virtual void ShowProgress(const std::string& text) = 0;
  // The run waits for work ahead of the row whose turn it is: returns once
  // one of `descriptors` is readable or `pause` has passed, having handled
  // the window's events meanwhile. Never waits much longer than `pause`.
  virtual void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) = 0;
  // Hands the last output to the desktop's default handler.
  virtual void OpenWithShell(const std::string& path) = 0;
};

}  // namespace ulvenar
