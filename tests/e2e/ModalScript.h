// Answers the modal dialogs of a test as a user would, in the order the test
// expects them. A timer looks for a new modal window every few milliseconds,
// so each answer runs from inside the dialog's own event loop, while the code
// that opened it waits. Every modal seen is described in Seen(), so a test
// can compare the whole conversation with what it expected.
//
// A modal for which no answer is left fails the test and is closed unanswered;
// so is every modal after Abandon(). A dialog the test did not foresee never
// leaves the program waiting for a user who is not there.
#pragma once

#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace ulvenar::e2e {

// Does to the open modal what the user would. Failures are reported through
// gtest's non-fatal assertions; the modal is closed afterwards if still open.
using Answer = std::function<void(QWidget* modal)>;

class ModalScript {
 public:
  ModalScript();
  ~ModalScript();
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  // Queues the answer to the next modal that opens.
  void Then(Answer answer);

  // Every modal seen so far, described by Describe().
  const std::vector<std::string>& Seen() const { return seen_; }
  // Answers queued and not used yet.
  std::size_t Pending() const { return answers_.size(); }

  // From now on every modal is closed unanswered (the test has given up).
  void Abandon() { abandoned_ = true; }

 private:
  void Poll();

  QTimer timer_;
  std::deque<Answer> answers_;
  std::vector<std::string> seen_;
  bool answering_ = false;
  bool abandoned_ = false;
};

// A message box as "<caption> <kind> <buttons>: <text>", kind Information,
// Question, Critical, Warning or Plain, buttons "OK" or "Yes/No"; the file
// dialog as "file dialog"; the folder chooser as "folder chooser: <prompt>";
// anything else by its class and title.
std::string Describe(QWidget* modal);

// How the program's own message boxes are described.
std::string Information(const std::string& text);
std::string Question(const std::string& text);
std::string Failure(const std::string& text);

// Clicks one of the message box's buttons with the mouse.
Answer Press(QMessageBox::StandardButton button);

// For a message box: takes a screenshot named `moment` once the screen shows
// the box as it paints itself, its text written out, then answers.
Answer Photographed(const QString& moment, Answer answer);

}  // namespace ulvenar::e2e
