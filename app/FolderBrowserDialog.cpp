/*
 * Lets the user settle on one existing folder, using a tree and a text entry in which the entry
 * has the last word. Choosing a row in the tree writes its path into the entry, and each change of
 * the entry's text recomputes which buttons are enabled. OK reads the entry again, with the tree
 * supplying only the base for a relative path. A new folder goes under the tree's current row,
 * becomes current itself and is then renamed in place.
 */
#include "FolderBrowserDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

namespace ulvenar {

namespace {

// Qt's item views make their first row current when they get the focus with
// nothing current. Here that row is "/", which would then stand in the entry
// and be confirmed by OK although the user never chose it: nothing is chosen
// until the user picks a folder.
class FolderTreeView final : public QTreeView {
 public:
  using QTreeView::QTreeView;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    if (currentIndex().isValid()) {
      QTreeView::focusInEvent(event);
      return;
    }
    // What the item view does on focus apart from choosing a row: its own
    // step is the one to skip.
    QAbstractScrollArea::focusInEvent(event);  // NOLINT(bugprone-parent-virtual-call)
    // With no current row there is no item to type into, so input methods stay off.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->update();
  }
};

}  // namespace

// A 400 x 430 dialog on a 1920 x 1080 monitor whose origin is (1920, 0) goes to (2680, 325). A
// dialog larger than the monitor gives a negative difference and starts before the origin.
QPoint CentredOnMonitor(const QRect& monitor, const QSize& dialog) {
  return {monitor.x() + (monitor.width() - dialog.width()) / 2, monitor.y() + (monitor.height() - dialog.height()) / 2};
}

FolderBrowserDialog::FolderBrowserDialog(QWidget* owner, const QString& prompt, const QString& initial)
    : QDialog(owner), owner_(owner) {
  setWindowTitle(tr("Browse For Folder"));
  setSizeGripEnabled(true);
  setModal(true);

  PromptLabel = new QLabel(prompt, this);
  PromptLabel->setWordWrap(true);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setReadOnly(false);  // a new folder is named in place
  model_->setRootPath(QDir::rootPath());

  FolderTree = new FolderTreeView(this);
  FolderTree->setModel(model_);
  // Column 0 holds the folder names; the model's other columns are hidden.
  for (int column = 1; column < model_->columnCount(); ++column) FolderTree->hideColumn(column);
  FolderTree->setHeaderHidden(true);
  // Only the edit key starts a rename from the tree, so a double click does not; MakeNewFolder
  // opens the editor itself.
  FolderTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
  FolderTree->setSelectionMode(QAbstractItemView::SingleSelection);

  auto* entryLabel = new QLabel(tr("Folder:"), this);
  FolderNameEdit = new QLineEdit(this);
  entryLabel->setBuddy(FolderNameEdit);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OkButton = buttons->button(QDialogButtonBox::Ok);
  CancelButton = buttons->button(QDialogButtonBox::Cancel);
  NewFolderButton = buttons->addButton(tr("Make New Folder"), QDialogButtonBox::ActionRole);

  auto* entryRow = new QHBoxLayout;
  entryRow->addWidget(entryLabel);
  entryRow->addWidget(FolderNameEdit, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PromptLabel);
  layout->addWidget(FolderTree, 1);
  layout->addLayout(entryRow);
  layout->addWidget(buttons);
  resize(400, 430);

  // The folder is checked again here because it may have vanished since OK was enabled; the dialog
  // then stays open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!SelectedFolder().isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(NewFolderButton, &QPushButton::clicked, this, [this] { MakeNewFolder(); });
  // The selection model exists only after setModel, so this connection has to follow it.
  connect(FolderTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    FolderNameEdit->setText(current.isValid() ? model_->filePath(current) : QString());
  });
  connect(FolderNameEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  // A new folder is renamed in place after it was made and selected.
  connect(model_, &QFileSystemModel::fileRenamed, this,
          [this](const QString& folder, const QString& oldName, const QString& newName) {
            // Only an entry that still holds the old path follows the rename: "/photos/New Folder"
            // becomes "/photos/Raw", while a path typed meanwhile is kept.
            if (FolderNameEdit->text() == QDir(folder).filePath(oldName))
              FolderNameEdit->setText(QDir(folder).filePath(newName));
          });

  // Comes after the connections, so that the selection reaches the entry through currentChanged.
  if (!initial.isEmpty() && QFileInfo(initial).isDir()) SelectFolder(QFileInfo(initial).absoluteFilePath());
  // Without an initial folder no text has changed yet, so the buttons get their first state here.
  UpdateButtons();
}

QString FolderBrowserDialog::CurrentTreeFolder() const {
  const QModelIndex current = FolderTree->currentIndex();
  return current.isValid() ? model_->filePath(current) : QString();
}

// With "/photos" selected, the entry "raw/" becomes "/photos/raw/" and is returned as
// "/photos/raw". An empty entry gives an empty result even when the tree has a current row, and so
// does a relative one when it has none.
QString FolderBrowserDialog::SelectedFolder() const {
  QString entry = FolderNameEdit->text();
  if (entry.isEmpty()) return {};
  if (QDir::isRelativePath(entry)) {
    const QString base = CurrentTreeFolder();
    if (base.isEmpty()) return {};
    entry = base + QLatin1Char('/') + entry;
  }
  const QFileInfo info(entry);
  return info.isDir() ? QDir::cleanPath(info.absoluteFilePath()) : QString();
}

void FolderBrowserDialog::SelectFolder(const QString& path) {
  const QModelIndex index = model_->index(QDir::cleanPath(path));
  if (!index.isValid()) return;
  FolderTree->setCurrentIndex(index);
  FolderTree->scrollTo(index);  // expands every folder above it
}

// OK depends on the entry, the new-folder button on the tree alone: a typed path does not change
// where a folder is made.
void FolderBrowserDialog::UpdateButtons() {
  OkButton->setEnabled(!SelectedFolder().isEmpty());
  NewFolderButton->setEnabled(!CurrentTreeFolder().isEmpty());
}

void FolderBrowserDialog::MakeNewFolder() {
  const QModelIndex parent = FolderTree->currentIndex();
  if (!parent.isValid()) return;
  const QDir parentDir(model_->filePath(parent));
  QString name = tr("New Folder");
  // If "New Folder" is taken, the next names tried are "New Folder (2)", "New Folder (3)" and so
  // on.
  for (int n = 2; parentDir.exists(name); ++n) name = tr("New Folder (%1)").arg(n);
  const QModelIndex created = model_->mkdir(parent, name);
  if (!created.isValid()) {
    QMessageBox::warning(this, windowTitle(), tr("The folder could not be created in %1.").arg(parentDir.path()));
    return;
  }
  // Makes the new path the entry's text before editing starts; the fileRenamed handler needs it
  // there to recognise the folder.
  FolderTree->setCurrentIndex(created);
  FolderTree->scrollTo(created);
  FolderTree->edit(created);
}

void FolderBrowserDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first showing centres the dialog; later ones leave it where it is.
  if (placed_) return;
  placed_ = true;
  QScreen* monitor = owner_ != nullptr ? owner_->screen() : screen();
  if (monitor != nullptr) move(CentredOnMonitor(monitor->geometry(), frameGeometry().size()));
  if (FolderTree->currentIndex().isValid()) FolderTree->scrollTo(FolderTree->currentIndex());
}

}  // namespace ulvenar
