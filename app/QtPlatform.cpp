/*
 * Carries out the window's desktop requests with Qt's own dialogs and services. Each modal call
 * first creates an ArrowCursorWhileOpen, blocks in exec() and turns the outcome into a plain
 * value, with nullopt for a cancelled chooser. The remaining calls hand their request on and
 * return no result.
 */
#include "QtPlatform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

#include "FolderBrowserDialog.h"

namespace ulvenar {
namespace {

// While the window is busy the whole application shows the wait cursor; a
// dialog the user has to answer gets the ordinary arrow for as long as it is open.
class ArrowCursorWhileOpen {
 public:
  // Override cursors form a stack. The arrow is pushed only over an existing override, and active_
  // makes the destructor pop only what was pushed here, so the wait cursor returns on every way
  // out.
  ArrowCursorWhileOpen() : active_(QApplication::overrideCursor() != nullptr) {
    if (active_) QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~ArrowCursorWhileOpen() {
    if (active_) QApplication::restoreOverrideCursor();
  }
  ArrowCursorWhileOpen(const ArrowCursorWhileOpen&) = delete;
  ArrowCursorWhileOpen& operator=(const ArrowCursorWhileOpen&) = delete;

 private:
  bool active_;
};

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Information: return QMessageBox::Information;
    case MessageKind::Confirmation: return QMessageBox::Question;
    case MessageKind::Error: return QMessageBox::Critical;
  }
  // Reached only by a value outside the enumerators above.
  return QMessageBox::NoIcon;
}

}  // namespace

std::optional<QStringList> QtPlatform::GetOpenFileNames(QFileDialog& dialog) {
  ArrowCursorWhileOpen arrow;
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

std::optional<QString> QtPlatform::BrowseForFolder(QWidget* owner, const QString& prompt, const QString& initial) {
  ArrowCursorWhileOpen arrow;
  // Declared after the arrow, so the dialog is destroyed before the cursor is restored.
  FolderBrowserDialog dialog(owner, prompt, initial);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.SelectedFolder();
}

MessageAnswer QtPlatform::ShowMessage(QWidget* owner, MessageKind kind, MessageButtons buttons, const QString& text) {
  ArrowCursorWhileOpen arrow;
  const QMessageBox::StandardButtons set =
      buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
  QMessageBox box(IconOf(kind), QString::fromLatin1(kApplicationTitle), text, set, owner);
  // Texts carry paths, and a folder may be called "<b>raw</b>": never markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  // Whatever is not Yes counts as No, including a box dismissed with Escape.
  return box.standardButton(box.clickedButton()) == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void QtPlatform::ShowSimpleMessage(QWidget* owner, const QString& text) {
  ArrowCursorWhileOpen arrow;
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle), text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void QtPlatform::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

// fromLocalFile keeps characters such as "#" as part of the file's name, where parsing the text as
// a URL would start a fragment.
void QtPlatform::OpenFile(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void QtPlatform::AskForAttention(QWidget* window) { QApplication::alert(window); }

}  // namespace ulvenar
