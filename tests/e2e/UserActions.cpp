#include "UserActions.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <algorithm>

#include "FolderBrowserDialog.h"
#include "Patience.h"
#include "Screenshots.h"

namespace ulvenar::e2e {
namespace {

std::string Text(const QStringList& list) { return list.join(QStringLiteral(" | ")).toStdString(); }

// A suggestion list left open would swallow the next click elsewhere, as it
// does for a user: Escape on the list closes it.
void DismissCompletion(QLineEdit* edit) {
  QCompleter* completer = edit->completer();
  if (completer != nullptr && completer->popup() != nullptr && completer->popup()->isVisible())
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
}

// A click into the edit, which takes the keyboard. Qt's file dialog rewrites
// its name box from the list's selection unless the box has the keyboard,
// as it has while a user types there.
bool ClickInto(QLineEdit* edit) {
  QTest::mouseClick(edit, Qt::LeftButton);
  if (QTest::qWaitFor([edit] { return edit->hasFocus(); }, kPatienceMs)) return true;
  ADD_FAILURE() << "a click did not give the edit the keyboard";
  return false;
}

QStringList ListedNames(QFileDialog* dialog) {
  auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
  if (list == nullptr || list->model() == nullptr) return {};
  const QAbstractItemModel* model = list->model();
  QStringList names;
  for (int row = 0; row < model->rowCount(list->rootIndex()); ++row)
    names << model->index(row, 0, list->rootIndex()).data().toString();
  names.sort();
  return names;
}

// Pastes the folder's path into the file name box and presses Enter; true
// once the dialog shows that folder. (Typed key by key, an absolute path
// leaves each folder on the way selected in Qt's dialog, and Enter then opens
// the first of them, "/".)
bool OpenFolder(QFileDialog* dialog, const QString& folder) {
  auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (nameEdit == nullptr) {
    ADD_FAILURE() << "the file dialog has no file name box";
    return false;
  }
  if (!ClickInto(nameEdit)) return false;
  PasteOver(nameEdit, folder);
  DismissCompletion(nameEdit);
  QTest::keyClick(nameEdit, Qt::Key_Return);
  const QString wanted = QDir::cleanPath(folder);
  if (!QTest::qWaitFor([&] { return QDir::cleanPath(dialog->directory().absolutePath()) == wanted; }, kPatienceMs)) {
    ADD_FAILURE() << "the file dialog did not open " << wanted.toStdString() << "; it shows "
                  << dialog->directory().absolutePath().toStdString();
    return false;
  }
  return true;
}

bool WaitForListing(QFileDialog* dialog, QStringList listed) {
  listed.sort();
  if (QTest::qWaitFor([&] { return ListedNames(dialog) == listed; }, kPatienceMs)) return true;
  ADD_FAILURE() << "the file dialog lists " << Text(ListedNames(dialog)) << "\n  expected " << Text(listed);
  return false;
}

QListView* FileList(QFileDialog* dialog) { return dialog->findChild<QListView*>(QStringLiteral("listView")); }

// The view of the folder the dialog shows: the list, or the detailed view
// (name, size, type, date), which share one model and selection.
QAbstractItemView* ShownFileView(QFileDialog* dialog) {
  QListView* list = FileList(dialog);
  if (list != nullptr && list->isVisible()) return list;
  return dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
}

// Ctrl+A in the file list, as a user presses it. The name box opens its
// suggestion list late, once the folder's listing arrives, and an open one
// takes the keys meant for the list: it is closed first. Nothing waits in
// between, so the keys land where they were aimed.
void PressSelectAll(QFileDialog* dialog) {
  DismissCompletion(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));
  if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
  QTest::keyClick(FileList(dialog), Qt::Key_A, Qt::ControlModifier);
}

// Clicks the first listed file and selects them all; true once the dialog
// takes all `count` as chosen.
bool SelectEveryListedFile(QFileDialog* dialog, int count) {
  QListView* list = FileList(dialog);
  if (list == nullptr || list->model() == nullptr) {
    ADD_FAILURE() << "the file dialog has no file list";
    return false;
  }
  const QRect first = list->visualRect(list->model()->index(0, 0, list->rootIndex()));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
  PressSelectAll(dialog);
  if (QTest::qWaitFor([&] { return dialog->selectedFiles().size() == count; }, kPatienceMs)) return true;
  ADD_FAILURE() << "Ctrl+A selected " << dialog->selectedFiles().size() << " of the " << count << " listed files";
  return false;
}

void ClickOpen(QFileDialog* dialog, QStringList* chosen) {
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QPushButton* open = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
  ASSERT_NE(open, nullptr) << "the file dialog has no Open button";
  *chosen = dialog->selectedFiles();
  Click(open);
}

// Closes a list left open over the dialog (the name box opens its
// suggestions late, once a folder's listing arrives), as a user would to see
// the dialog; true if there was one.
bool ClosedPopup() {
  QWidget* popup = QApplication::activePopupWidget();
  if (popup == nullptr) return false;
  QTest::keyClick(popup, Qt::Key_Escape);
  return true;
}

// Empty when the screen shows the dialog as it paints itself, nothing over it.
std::string DialogMissing(const QImage& screen, QWidget* dialog) {
  if (ClosedPopup()) return "a list lay open over the dialog";
  return OwnPaintMissing(screen, dialog, kWindowSlack);
}

// The entries the dialog lists that lie wholly in view, top to bottom.
QModelIndexList EntriesInView(QAbstractItemView* view) {
  QModelIndexList entries;
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row) {
    const QModelIndex entry = view->model()->index(row, 0, root);
    if (view->viewport()->rect().contains(view->visualRect(entry))) entries << entry;
  }
  return entries;
}

// Empty when the screen shows each name the dialog lists in view written
// out, in the selection's colour if `selected`; otherwise what is missing.
std::string ListingMissing(const QImage& screen, QFileDialog* dialog, bool selected) {
  QAbstractItemView* view = ShownFileView(dialog);
  if (view == nullptr) return "the dialog shows no view of the folder";
  const QModelIndexList entries = EntriesInView(view);
  if (entries.isEmpty()) return "no listed file lies in view";
  const QColor highlight =
      view->palette().color(view->isActiveWindow() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
  for (const QModelIndex& entry : entries) {
    const QString name = entry.data().toString();
    const QImage shown = PartUnder(screen, view->viewport(), view->visualRect(entry));
    if (std::string missing = WritingMissing(shown, name, view->font()); !missing.empty())
      return "the listed " + name.toStdString() + " holds " + missing;
    // The style fills at least the name's box; the icon beside it keeps its own colours.
    if (selected && ShareOf(shown, highlight) < 0.25)
      return "the listed " + name.toStdString() + " shows no selection highlight";
  }
  return {};
}

}  // namespace

void Click(QAbstractButton* button) {
  ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString() << " cannot be clicked";
  QTest::mouseClick(button, Qt::LeftButton);
}

void Click(QRadioButton* item) {
  ASSERT_TRUE(item->isVisible() && item->isEnabled()) << item->text().toStdString() << " cannot be clicked";
  QStyleOptionButton option;
  option.initFrom(item);
  const QRect indicator = item->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, item);
  QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

void ClickRow(QTableWidget* list, int row) {
  const QRect cell = list->visualItemRect(list->item(row, 0));
  ASSERT_TRUE(cell.isValid()) << "row " << row << " is not on the screen";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

void PasteOver(QLineEdit* edit, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->text(), text) << "the paste did not reach the edit";
}

void TypeOver(QLineEdit* edit, const QString& text) {
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, text);
  EXPECT_EQ(edit->text(), text) << "typing did not reach the edit";
}

Answer TypeFileNames(const QString& folder, const QStringList& listed, const QStringList& names, QStringList* chosen) {
  return [=](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected the file dialog, got " << Describe(modal);
    if (!OpenFolder(dialog, folder) || !WaitForListing(dialog, listed)) return;
    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QStringList quoted;
    for (const QString& name : names) quoted << QLatin1Char('"') + name + QLatin1Char('"');
    DismissCompletion(nameEdit);  // left open by the folder just entered
    if (!ClickInto(nameEdit)) return;
    const QString typed = quoted.join(QLatin1Char(' '));
    TypeOver(nameEdit, typed);
    DismissCompletion(nameEdit);
    ExpectShown(PhotographOnceShown(QStringLiteral("file-dialog"),
                                    [&](const QImage& screen) -> std::string {
                                      if (std::string missing = DialogMissing(screen, dialog); !missing.empty())
                                        return missing;
                                      if (std::string missing = EditMissing(screen, nameEdit, typed); !missing.empty())
                                        return "file name box: " + missing;
                                      return ListingMissing(screen, dialog, false);
                                    }),
                "the typed names in the file dialog");
    ClickOpen(dialog, chosen);
  };
}

Answer SelectAllListed(const QString& folder, const QString& filter, const QStringList& listed, QStringList* chosen) {
  return [=](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected the file dialog, got " << Describe(modal);
    if (!OpenFolder(dialog, folder)) return;
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr) << "the file dialog has no file type list";
    const int wanted = types->findText(filter);
    ASSERT_GE(wanted, 0) << "the file type list lacks " << filter.toStdString();
    for (int guard = 0; types->currentIndex() != wanted && guard < types->count(); ++guard)
      QTest::keyClick(types, types->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(dialog->selectedNameFilter(), filter);
    const int count = static_cast<int>(listed.size());
    if (!WaitForListing(dialog, listed) || !SelectEveryListedFile(dialog, count)) return;
    const Photo photo =
        PhotographOnceShown(QStringLiteral("file-dialog-") + filter.left(3), [&](const QImage& screen) -> std::string {
          // A folder's entries changing on the disk meanwhile (other programs'
          // files in /tmp) make Qt 6.8's dialog rebuild its list and drop the
          // selection; the user, seeing that, selects again.
          if (dialog->selectedFiles().size() != count) {
            PressSelectAll(dialog);
            return "the dialog dropped the selection";
          }
          if (std::string missing = DialogMissing(screen, dialog); !missing.empty()) return missing;
          return ListingMissing(screen, dialog, true);
        });
    ExpectShown(photo, "the listed files selected in the file dialog");
    ClickOpen(dialog, chosen);
  };
}

Answer TypeFolder(const QString& folder) {
  return [=](QWidget* modal) {
    auto* chooser = dynamic_cast<FolderBrowserDialog*>(modal);
    ASSERT_NE(chooser, nullptr) << "expected the folder chooser, got " << Describe(modal);
    TypeOver(chooser->FolderNameEdit, folder);
    ASSERT_TRUE(QTest::qWaitFor([chooser] { return chooser->OkButton->isEnabled(); }, kPatienceMs))
        << "the folder chooser does not take " << folder.toStdString();
    QPushButton* ok = chooser->OkButton;
    // Not the whole dialog: its tree of the file system changes with /tmp.
    ExpectShown(PhotographOnceShown(
                    QStringLiteral("folder-chooser"),
                    [&](const QImage& screen) -> std::string {
                      if (ClosedPopup()) return "a list lay open over the folder chooser";
                      if (std::string missing = EditMissing(screen, chooser->FolderNameEdit, folder); !missing.empty())
                        return "folder entry: " + missing;
                      const QColor ink = ok->palette().color(QPalette::Active, QPalette::ButtonText);
                      if (std::string missing = InkMissing(PartUnder(screen, ok), ok->text(), ok->font(), ink);
                          !missing.empty())
                        return "OK holds " + missing;
                      return {};
                    }),
                "the typed folder and OK enabled in the folder chooser");
    Click(chooser->OkButton);
  };
}

}  // namespace ulvenar::e2e
