// The desktop as the window tests see it: dialogs answer from scripted queues
// and every call is written down as a line of text, in order:
//   "open-dialog"                       the file-open dialog was run
//   "browse <prompt>|<initial>"         the folder chooser was run
//   "message <Kind> <Buttons>: <text>"  a message box (Information, Confirmation, Error)
//   "simple: <text>"                    the simple message box
//   "url <address>", "file <path>"      the shell was asked to open something
//   "attention"                         the taskbar entry was asked to call the user
// A dialog or question without a scripted answer fails the test.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Platform.h"

namespace ulvenar::test {

class RecordingPlatform : public Platform {
 public:
  std::deque<std::optional<QStringList>> chosenFiles;  // nullopt: the user cancels
  std::deque<std::optional<QString>> chosenFolders;    // nullopt: the user cancels
  std::deque<MessageAnswer> answers;                   // for Yes/No questions
  // Runs inside the next file-open dialog, before its answer is taken (may throw).
  std::function<void()> whileOpenDialog;
  // Runs inside the next message box, once it is written down (may throw).
  std::function<void()> whileMessage;

  std::vector<std::string> calls;
  QFileDialog* lastOpenDialog = nullptr;

  std::optional<QStringList> GetOpenFileNames(QFileDialog& dialog) override;
  std::optional<QString> BrowseForFolder(QWidget* owner, const QString& prompt, const QString& initial) override;
  MessageAnswer ShowMessage(QWidget* owner, MessageKind kind, MessageButtons buttons, const QString& text) override;
  void ShowSimpleMessage(QWidget* owner, const QString& text) override;
  void OpenUrl(const QUrl& url) override;
  void OpenFile(const QString& path) override;
  void AskForAttention(QWidget* window) override;

  // Only the calls that start with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
};

}  // namespace ulvenar::test
