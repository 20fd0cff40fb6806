// The folder chooser behind the Select button: a modal dialog with the
// caller's prompt above a tree of the file system's folders, a typed entry
// and a button that makes a new folder. Only an existing folder can be
// confirmed, and nothing is chosen until the caller's initial folder or the
// user names one: the tree never picks a folder by itself, not even when it
// takes the focus. It opens centred on the monitor of its owner window.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace ulvenar {

// Where a dialog of `dialog` size goes to be centred on `monitor`: half the
// difference in each direction, truncated toward zero, from the monitor's origin.
QPoint CentredOnMonitor(const QRect& monitor, const QSize& dialog);

class FolderBrowserDialog : public QDialog {
 public:
  // `initial` is preselected (the tree opened down to it) when it names an
  // existing folder; otherwise nothing is selected.
  FolderBrowserDialog(QWidget* owner, const QString& prompt, const QString& initial);

  // The folder that OK confirms: the typed entry, taken relative to the
  // selected folder unless it is absolute, cleaned, without a trailing "/"
  // except for "/" itself. Empty while that names no existing folder.
  QString SelectedFolder() const;

  QLabel* PromptLabel;
  QTreeView* FolderTree;
  QLineEdit* FolderNameEdit;
  QPushButton* NewFolderButton;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString CurrentTreeFolder() const;
  void SelectFolder(const QString& path);
  void UpdateButtons();
  void MakeNewFolder();

  QFileSystemModel* model_;
  QWidget* owner_;
  bool placed_ = false;
};

}  // namespace ulvenar
