// The real desktop behind Platform: Qt's dialogs and message boxes and
// QDesktopServices (xdg-open) for the shell, QApplication::alert for the
// taskbar.
#pragma once

#include "Platform.h"

namespace ulvenar {

class QtPlatform final : public Platform {
 public:
  std::optional<QStringList> GetOpenFileNames(QFileDialog& dialog) override;
  std::optional<QString> BrowseForFolder(QWidget* owner, const QString& prompt, const QString& initial) override;
  MessageAnswer ShowMessage(QWidget* owner, MessageKind kind, MessageButtons buttons, const QString& text) override;
  void ShowSimpleMessage(QWidget* owner, const QString& text) override;
  void OpenUrl(const QUrl& url) override;
  void OpenFile(const QString& path) override;
  void AskForAttention(QWidget* window) override;
};

}  // namespace ulvenar
