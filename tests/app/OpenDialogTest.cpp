/*
 * Examines the file-open dialog that the window hands to its platform, without running it modally.
 * The scripted platform answers the Add button's click with a cancel, so the click does no more
 * than leave the configured dialog behind in the form. One test reads its settings; the other
 * shows that same dialog on a temporary folder, compares what its list holds under each name
 * filter, and then checks what a typed selection resolves to.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <filesystem>

#include "FormFixture.h"
#include "QtPrinting.h"
#include "TestFiles.h"
#include "WaitFor.h"

namespace ulvenar::test {
namespace {

// The names the dialog lists in its current folder, sorted.
QStringList ListedNames(QFileDialog& dialog) {
  auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
  // A marker entry instead of a crash: the comparison with the expected names then fails and
  // prints this text.
  if (view == nullptr) return {QStringLiteral("<no list view>")};
  QStringList names;
  // The model behind the list is a tree of folders, so only the rows under the view's root index
  // belong to the folder on display.
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row)
    names << view->model()->index(row, 0, root).data().toString();
  names.sort();
  return names;
}

// The dialog exactly as the Add button makes it: built once by the window.
TEST(OpenDialog, IsConfiguredAsTheAddButtonNeedsIt) {
  FormFixture fixture;
  // One nullopt scripts a single cancel. With an empty queue the click would count as an
  // unscripted dialog and fail the test.
  fixture.platform.chosenFiles.push_back(std::nullopt);
  fixture.form->AddButton->click();
  QFileDialog* dialog = fixture.form->OpenDialog;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->nameFilters(),
            QStringList({QStringLiteral("CR2 Files (*.cr2)"), QStringLiteral("CRW Files (*.crw)")}));
  EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("CR2 Files (*.cr2)"));
  EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("cr2"));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_TRUE(dialog->isSizeGripEnabled());
}

TEST(OpenDialog, ListsCameraNamesInEitherCaseUnderEachFilter) {
  TempDir dir;
  for (const char* name : {"IMG_0001.CR2", "img_0002.cr2", "IMG_0003.CRW", "notes.txt", "IMG_0004.JPG"})
    WriteFileText(dir.File(name), "x");
  std::filesystem::create_directory(dir.File("raw"));

  FormFixture fixture;
  fixture.platform.chosenFiles.push_back(std::nullopt);
  fixture.form->AddButton->click();
  QFileDialog& dialog = *fixture.form->OpenDialog;
  dialog.setDirectory(QString::fromStdString(dir.Path()));
  dialog.show();

  // The folder appears under both filters because name filters hide files only. The sort goes by
  // character code, so "IMG" comes before "img", and both before "raw".
  const QStringList cr2 = {QStringLiteral("IMG_0001.CR2"), QStringLiteral("img_0002.cr2"), QStringLiteral("raw")};
  // The dialog's file system model fills in the background, so the list is read again until it
  // matches or the wait runs out.
  EXPECT_TRUE(WaitFor([&] { return ListedNames(dialog) == cr2; })) << ListedNames(dialog).join(u',').toStdString();

  dialog.selectNameFilter(QStringLiteral("CRW Files (*.crw)"));
  const QStringList crw = {QStringLiteral("IMG_0003.CRW"), QStringLiteral("raw")};
  EXPECT_TRUE(WaitFor([&] { return ListedNames(dialog) == crw; })) << ListedNames(dialog).join(u',').toStdString();

  // Several files at once, typed as the dialog quotes them, come back as full paths.
  dialog.selectNameFilter(QStringLiteral("CR2 Files (*.cr2)"));
  auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(nameEdit, nullptr);
  nameEdit->setText(QStringLiteral("\"IMG_0001.CR2\" \"img_0002.cr2\""));
  QStringList chosen = dialog.selectedFiles();
  // The order of the selected files is not part of the check.
  chosen.sort();
  EXPECT_EQ(chosen, QStringList({QString::fromStdString(dir.File("IMG_0001.CR2")),
                                 QString::fromStdString(dir.File("img_0002.cr2"))}));
  dialog.reject();
}

}  // namespace
}  // namespace ulvenar::test
