// What the window needs from the desktop around it: the modal dialogs, the
// message boxes, the shell and the taskbar's call for attention. The program
// uses QtPlatform; tests put a recorder in its place, so no dialog ever waits
// for a user there.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "RunQuestions.h"

class QFileDialog;
class QWidget;

namespace ulvenar {

// The caption of every message box: the program's title.
inline constexpr const char* kApplicationTitle = "Ulvenar";

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs the configured file-open dialog modally. The chosen files as full
  // paths, in the dialog's order; nothing when the user cancels.
  virtual std::optional<QStringList> GetOpenFileNames(QFileDialog& dialog) = 0;

  // The folder chooser, modal over `owner`, with `prompt` above its tree and
  // `initial` preselected when it names an existing folder. The chosen
  // folder without a trailing "/" (except "/" itself); nothing on Cancel.
  virtual std::optional<QString> BrowseForFolder(QWidget* owner, const QString& prompt, const QString& initial) = 0;

  // A modal message box under the caption "Ulvenar": Information, Question or
  // Critical icon by kind; OK, or Yes and No. Returns the button pressed.
  // Message texts, here and below, are shown as written, never as markup.
  virtual MessageAnswer ShowMessage(QWidget* owner, MessageKind kind, MessageButtons buttons, const QString& text) = 0;

  // The simple message box: the text, OK, no icon, caption "Ulvenar".
  virtual void ShowSimpleMessage(QWidget* owner, const QString& text) = 0;

  // Hands an address or a local file to the desktop's default handler. The
  // outcome is not reported.
  virtual void OpenUrl(const QUrl& url) = 0;
  virtual void OpenFile(const QString& path) = 0;

  // The window's taskbar entry asks for the user's attention until the
  // window is next activated.
  virtual void AskForAttention(QWidget* window) = 0;
};

}  // namespace ulvenar
