#include <gtest/gtest.h>

#include <QFileDialog>
#include <filesystem>
#include <ostream>

#include "FileSizeText.h"
#include "FormFixture.h"
#include "TestFiles.h"

namespace ulvenar::test {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

class SourceList : public ::testing::Test {
 protected:
  // A file of `bytes` bytes in the test folder; its full path.
  std::string MakeFile(const std::string& name, std::size_t bytes) {
    const std::string path = dir.File(name);
    // The content is just a repeated letter, so a file gets listed here for existing and having a
    // size, not for being a decodable photo.
    WriteFileText(path, std::string(bytes, 'r'));
    return path;
  }
  // The answer must be queued before the click, which asks for it at once: the tests read the list
  // as soon as this returns. An empty vector is an accepted dialog without files, whereas
  // std::nullopt stands for a cancelled one.
  void Choose(const std::vector<std::string>& paths) {
    QStringList files;
    for (const auto& path : paths) files << Q(path);
    fixture.platform.chosenFiles.push_back(files);
    form.AddButton->click();
  }

  // The order of these members matters: the form reference reaches into the fixture and must be
  // bound after it, and the folder, declared first, is removed only after the window is gone.
  TempDir dir;
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
};

TEST_F(SourceList, AddsEachUsableFileOnceInOrderWithItsSizeAndSelectsTheLast) {
  const std::string a = MakeFile("IMG_0001.CR2", 1152);
  const std::string b = MakeFile("IMG_0002.CR2", 10);
  const std::string empty = MakeFile("IMG_0003.CR2", 0);
  const std::string c = MakeFile("IMG_0004.CRW", 1536);
  const std::string d = MakeFile("IMG_0005.CR2", 1);
  Choose({a, b, empty, c, d});

  EXPECT_EQ(fixture.Rows(), QStringList({Q(a), Q(b), Q(c), Q(d)}));
  EXPECT_EQ(form.FileListView->item(0, 1)->text(), FormatFileSize(1152));
  EXPECT_TRUE(form.FileListView->item(0, 1)->text().endsWith(QStringLiteral(" KB")));
  // Row 3 holds the fifth file chosen, since the empty one took no row. The unit stays plural even
  // for a single byte.
  EXPECT_EQ(form.FileListView->item(3, 1)->text(), QStringLiteral("1 bytes"));
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{3});
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 2; ++column)
      EXPECT_FALSE(form.FileListView->item(row, column)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(fixture.platform.calls, std::vector<std::string>{"open-dialog"});  // no message for the empty file

  // Chosen again together with a new one: the listed ones stay single, the last one chosen is selected.
  const std::string e = MakeFile("IMG_0006.CR2", 7);
  // The new file is appended as row 4, but b comes last in the choice and is already at row 1, so
  // row 1 ends up selected.
  Choose({e, b});
  EXPECT_EQ(fixture.Rows(), QStringList({Q(a), Q(b), Q(c), Q(d), Q(e)}));
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{1});
}

TEST_F(SourceList, DuplicatesAreFoundByExactCaseSensitiveText) {
  const std::string upper = MakeFile("IMG_1.CR2", 5);
  const std::string lower = MakeFile("img_1.cr2", 5);
  // The "/./" leads to the same file as the first path, yet it gets a row of its own because the
  // texts differ.
  const std::string sameFileOtherSpelling = dir.Path() + "/./IMG_1.CR2";
  form.AddSourceFile(Q(upper));
  form.AddSourceFile(Q(lower));
  form.AddSourceFile(Q(sameFileOtherSpelling));
  EXPECT_EQ(fixture.Rows(), QStringList({Q(upper), Q(lower), Q(sameFileOtherSpelling)}));

  form.AddSourceFile(Q(upper));
  EXPECT_EQ(form.FileListView->rowCount(), 3);
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{0});
  EXPECT_TRUE(fixture.platform.calls.empty());
}

TEST_F(SourceList, SkipsFoldersEmptyFilesAndMissingNamesWithoutAMessage) {
  std::filesystem::create_directory(dir.File("folder.cr2"));
  const std::string empty = MakeFile("empty.cr2", 0);
  // The folder carries a raw file's extension, so its name alone would not keep it out.
  Choose({dir.File("folder.cr2"), empty, dir.File("missing.cr2")});
  EXPECT_EQ(form.FileListView->rowCount(), 0);
  EXPECT_TRUE(fixture.SelectedRows().empty());
  EXPECT_EQ(fixture.platform.calls, std::vector<std::string>{"open-dialog"});
}

TEST_F(SourceList, CancellingTheDialogChangesNothingAndTheDialogIsMadeOnce) {
  fixture.platform.chosenFiles.push_back(std::nullopt);
  form.AddButton->click();
  EXPECT_EQ(form.FileListView->rowCount(), 0);
  EXPECT_TRUE(form.FolderEdit->text().isEmpty());
  ASSERT_NE(form.OpenDialog, nullptr);
  EXPECT_EQ(fixture.platform.lastOpenDialog, form.OpenDialog);
  EXPECT_EQ(form.OpenDialog->parentWidget(), &form);

  // A second opening must reuse the first dialog object, so the pointer is kept for comparison.
  QFileDialog* first = form.OpenDialog;
  Choose({});
  EXPECT_EQ(form.OpenDialog, first);
  EXPECT_EQ(fixture.platform.lastOpenDialog, first);
}

struct ProposalCase {
  const char* name;
  const char* folderBefore;
  std::vector<const char*> chosen;  // names in the test folder; "missing" ones do not exist
  const char* folderAfter;          // "$" stands for the test folder
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type.
void PrintTo(const ProposalCase& c, std::ostream* os) {
  *os << "\"" << c.folderBefore << "\" -> \"" << c.folderAfter << "\"";
}

// SourceList is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FolderProposal : public SourceList, public ::testing::WithParamInterface<ProposalCase> {};

TEST_P(FolderProposal, OnlyAnEmptyFolderTextTakesTheFirstChosenFilesFolder) {
  MakeFile("a.cr2", 3);
  std::filesystem::create_directory(dir.File("sub"));
  WriteFileText(dir.File("sub/b.cr2"), "bbb");
  form.FolderEdit->setText(QString::fromLatin1(GetParam().folderBefore));
  std::vector<std::string> chosen;
  for (const char* name : GetParam().chosen) chosen.push_back(dir.File(name));
  Choose(chosen);
  QString expected = QString::fromLatin1(GetParam().folderAfter);
  expected.replace(QLatin1Char('$'), Q(dir.Path()));
  EXPECT_EQ(form.FolderEdit->text(), expected);
}

// The second case takes the folder from a file that gets no row, and the third shows that three
// spaces count as text already entered.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderProposal,
    ::testing::Values(ProposalCase{"EmptyTakesTheFirstFolder", "", {"sub/b.cr2", "a.cr2"}, "$/sub/"},
                      ProposalCase{"EvenWhenTheFirstIsSkipped", "", {"sub/missing.cr2", "a.cr2"}, "$/sub/"},
                      ProposalCase{"SpacesStay", "   ", {"a.cr2"}, "   "},
                      ProposalCase{"ATypedFolderStays", "/elsewhere", {"a.cr2"}, "/elsewhere"}),
    [](const ::testing::TestParamInfo<ProposalCase>& info) { return std::string(info.param.name); });

TEST_F(SourceList, AnAlreadyListedFileStillProposesItsFolder) {
  const std::string a = MakeFile("a.cr2", 3);
  form.AddSourceFile(Q(a));
  // Emptied so that the second add has something to fill in, although it adds no row.
  form.FolderEdit->clear();
  form.AddSourceFile(Q(a));
  EXPECT_EQ(form.FolderEdit->text(), Q(dir.Path() + "/"));
  EXPECT_EQ(form.FileListView->rowCount(), 1);
}

struct DeleteCase {
  const char* name;
  int rows;
  int selected;
  std::vector<int> rowsLeft;  // by their original positions
  // Positions after the deletion, unlike rowsLeft: in FirstOfThree the selected 0 is the row that
  // was 1.
  std::vector<int> selectedAfter;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.rows << " rows, deleting " << c.selected; }

class DeleteRow : public SourceList, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteRow, RemovesTheSelectedRowAndSelectsTheOneBefore) {
  const DeleteCase& c = GetParam();
  QStringList paths;
  for (int i = 0; i < c.rows; ++i) {
    paths << Q(MakeFile("IMG_" + std::to_string(i) + ".CR2", 4));
    form.AddSourceFile(paths.back());
  }
  form.SelectRow(c.selected);
  form.DeleteButton->click();
  QStringList left;
  for (int i : c.rowsLeft) left << paths[i];
  EXPECT_EQ(fixture.Rows(), left);
  EXPECT_EQ(fixture.SelectedRows(), c.selectedAfter);
  EXPECT_TRUE(fixture.platform.calls.empty());
}

// Deleting row n selects n - 1, but not below 0: 2 gives 1, 1 gives 0, and 0 stays 0 while rows
// remain.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteRow,
                         ::testing::Values(DeleteCase{"LastOfThree", 3, 2, {0, 1}, {1}},
                                           DeleteCase{"MiddleOfThree", 3, 1, {0, 2}, {0}},
                                           DeleteCase{"FirstOfThree", 3, 0, {1, 2}, {0}},
                                           DeleteCase{"TheOnlyRow", 1, 0, {}, {}}),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST_F(SourceList, DeleteWithoutASelectionAsksForOneAndAnEmptyListDoesNothing) {
  form.DeleteButton->click();
  EXPECT_TRUE(fixture.platform.calls.empty());

  form.AddSourceFile(Q(MakeFile("a.cr2", 1)));
  form.AddSourceFile(Q(MakeFile("b.cr2", 1)));
  // Adding a file selects its row, so the selection has to be cleared to reach the message.
  form.FileListView->clearSelection();
  form.DeleteButton->click();
  EXPECT_EQ(form.FileListView->rowCount(), 2);
  EXPECT_EQ(fixture.platform.calls, std::vector<std::string>{"simple: Please select one file to delete."});
}

TEST_F(SourceList, RepeatedDeletesWalkUpTheListWithoutTheFocus) {
  // The last add leaves row 2 selected, so the deletes below take c, then b, then a.
  for (const char* name : {"a.cr2", "b.cr2", "c.cr2"}) form.AddSourceFile(Q(MakeFile(name, 2)));
  form.show();
  form.CloseButton->setFocus();  // the list does not have the focus, as after a click on Delete
  form.DeleteButton->click();
  form.DeleteButton->click();
  EXPECT_EQ(fixture.Rows(), QStringList{Q(dir.File("a.cr2"))});
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{0});
  form.DeleteButton->click();
  EXPECT_EQ(form.FileListView->rowCount(), 0);
  EXPECT_TRUE(fixture.platform.calls.empty());
}

}  // namespace
}  // namespace ulvenar::test
