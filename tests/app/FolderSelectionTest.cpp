/*
 * Follows the choice of an output folder from the form's Select button down to the chooser dialog.
 * The button tests run against a recording platform whose answers are queued beforehand, so no
 * dialog opens there. The chooser tests work on a temporary folder tree, either showing the dialog
 * without blocking or opening it modally through QtPlatform and operating it from a callback. The
 * last tests check the arithmetic that centres the dialog on a monitor.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <ostream>

#include "FolderBrowserDialog.h"
#include "FormFixture.h"
#include "QtPlatform.h"
#include "TestFiles.h"
#include "WaitFor.h"

namespace ulvenar::test {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

struct ChooserCase {
  const char* name;
  const char* folderBefore;
  // Three outcomes matter here: the same folder, another folder, and no answer at all, which an
  // empty string could not tell apart from an empty path.
  std::optional<const char*> chosen;  // nullopt: Cancel
  const char* folderAfter;
};
void PrintTo(const ChooserCase& c, std::ostream* os) {
  *os << "\"" << c.folderBefore << "\" -> \"" << c.folderAfter << "\"";
}

class SelectButtonClick : public ::testing::TestWithParam<ChooserCase> {};

// The answer has to be queued before the click, because the click is what asks the platform for a
// folder. On Cancel the edit keeps its text, spaces included.
TEST_P(SelectButtonClick, PassesTheTextUnchangedAndWritesTheAnswerBack) {
  FormFixture fixture;
  const ChooserCase& c = GetParam();
  fixture.form->FolderEdit->setText(QString::fromLatin1(c.folderBefore));
  fixture.platform.chosenFolders.push_back(c.chosen ? std::optional<QString>(QString::fromLatin1(*c.chosen))
                                                    : std::nullopt);
  fixture.form->SelectButton->click();
  // Comparing the whole list also proves that the click made this one platform call and no other.
  EXPECT_EQ(fixture.platform.calls,
            std::vector<std::string>{std::string("browse Select a output directory:|") + c.folderBefore});
  EXPECT_EQ(fixture.form->FolderEdit->text(), QString::fromLatin1(c.folderAfter));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SelectButtonClick,
    ::testing::Values(ChooserCase{"OkWithoutChange", "/data/out", "/data/out", "/data/out"},
                      ChooserCase{"OkDropsTheProposalsSlash", "/data/out/", "/data/out", "/data/out"},
                      ChooserCase{"OkOnAnotherFolder", "/data/out", "/data/other", "/data/other"},
                      ChooserCase{"TheRoot", "", "/", "/"},
                      ChooserCase{"CancelKeepsEvenAMistypedText", " /nowhere ", std::nullopt, " /nowhere "}),
    [](const ::testing::TestParamInfo<ChooserCase>& info) { return std::string(info.param.name); });

// The real chooser, shown without exec so that the test can look at it.
class FolderBrowser : public ::testing::Test {
 protected:
  // Gives the tests a folder, a subfolder and a plain file. The names "gone" and "nowhere" are
  // deliberately left uncreated, as they serve as missing paths.
  void SetUp() override {
    std::filesystem::create_directories(dir.File("out/sub"));
    WriteFileText(dir.File("out/file.txt"), "x");
  }
  // The caller owns the dialog although it also has a Qt parent. That works because the caller's
  // pointer goes out of scope before the fixture's owner does, and a deleted child takes itself
  // off its parent's list.
  std::unique_ptr<FolderBrowserDialog> Open(const QString& initial) {
    auto dialog = std::make_unique<FolderBrowserDialog>(&owner, QString::fromLatin1(kFolderPrompt), initial);
    dialog->show();
    return dialog;
  }

  TempDir dir;
  // Declared after the folder, so it is destroyed first, along with any dialog still parented to
  // it.
  QWidget owner;
};

struct PreselectCase {
  const char* name;
  const char* initial;   // "$" stands for the test folder
  const char* selected;  // "" when nothing is preselected
};
void PrintTo(const PreselectCase& c, std::ostream* os) { *os << "\"" << c.initial << "\""; }

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class FolderBrowserPreselection : public FolderBrowser, public ::testing::WithParamInterface<PreselectCase> {};

TEST_P(FolderBrowserPreselection, PreselectsOnlyAnExistingFolder) {
  // Applied to the expected path as well, since the temporary folder's name is known only at run
  // time. Texts without "$", such as "/", pass through as they are.
  const auto expand = [this](const char* text) {
    return QString::fromLatin1(text).replace(QLatin1Char('$'), Q(dir.Path()));
  };
  auto dialog = Open(expand(GetParam().initial));
  const QString expected = expand(GetParam().selected);
  EXPECT_EQ(dialog->SelectedFolder(), expected);
  // An empty expected path means nothing is selected, and then OK must be disabled and the tree
  // must have no current item.
  EXPECT_EQ(dialog->OkButton->isEnabled(), !expected.isEmpty());
  EXPECT_EQ(dialog->FolderTree->currentIndex().isValid(), !expected.isEmpty());
  if (!expected.isEmpty()) {
    // The tree is opened down to it.
    for (QModelIndex above = dialog->FolderTree->currentIndex().parent(); above.isValid(); above = above.parent())
      EXPECT_TRUE(dialog->FolderTree->isExpanded(above));
    // Accepting hides the dialog but does not delete it here, so the result and the folder can
    // still be read afterwards.
    dialog->OkButton->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->SelectedFolder(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Initial, FolderBrowserPreselection,
    ::testing::Values(PreselectCase{"ExistingFolder", "$/out", "$/out"},
                      PreselectCase{"TrailingSlashIsDropped", "$/out/", "$/out"},
                      PreselectCase{"TheRootStaysARoot", "/", "/"}, PreselectCase{"Missing", "$/gone", ""},
                      PreselectCase{"AFileIsNoFolder", "$/out/file.txt", ""}, PreselectCase{"Empty", "", ""},
                      PreselectCase{"SurroundingSpacesAreNotTrimmed", " $/out", ""}),
    [](const ::testing::TestParamInfo<PreselectCase>& info) { return std::string(info.param.name); });

// Both ways must end in the same folder, though one goes through the tree's selection and the
// other through the edit alone.
enum class Pick { ClickInTheTree, TypeThePath };

struct NothingToPreselectCase {
  const char* name;
  const char* initial;  // "$" stands for the test folder
  Pick pick;
};
void PrintTo(const NothingToPreselectCase& c, std::ostream* os) { *os << c.name; }

class FolderBrowserWithNothingToPreselect : public FolderBrowser,
                                            public ::testing::WithParamInterface<NothingToPreselectCase> {};

// Opened for real, as the Select button opens it: modal, active, the tree
// holding the keyboard focus.
TEST_P(FolderBrowserWithNothingToPreselect, OpensWithNothingChosenAndTakesOnlyWhatTheUserPicks) {
  const QString initial = QString::fromLatin1(GetParam().initial).replace(QLatin1Char('$'), Q(dir.Path()));
  const QString out = Q(dir.File("out"));
  // Each starts at the opposite of what is expected at the end, so the test fails if the callback
  // never runs or stops early.
  bool focused = false, current = true, selection = true, okEnabled = true;
  QString entry = QStringLiteral("?"), selected = QStringLiteral("?");
  // Registered before BrowseForFolder is called, because the dialog is operated and closed from
  // within that call. The captured locals outlive it.
  WhenModalOpens([&](QWidget* modal) {
    auto* chooser = dynamic_cast<FolderBrowserDialog*>(modal);
    // A failed ASSERT returns from this lambda only; the test itself goes on to the expectations
    // after the call.
    ASSERT_NE(chooser, nullptr);
    // A Qt item view may make an item current by itself when it gains focus without one, so the
    // absence of a choice means something only once the tree has the focus. The states below are
    // read before any input, which would change them.
    focused = WaitFor([chooser] { return chooser->isActiveWindow() && chooser->FolderTree->hasFocus(); });
    current = chooser->FolderTree->currentIndex().isValid();
    selection = chooser->FolderTree->selectionModel()->hasSelection();
    entry = chooser->FolderNameEdit->text();
    okEnabled = chooser->OkButton->isEnabled();
    selected = chooser->SelectedFolder();
    chooser->OkButton->click();  // disabled: the chooser stays open
    ASSERT_TRUE(chooser->isVisible());

    if (GetParam().pick == Pick::TypeThePath) {
      // The keys are sent straight to the edit, so the tree's keyboard focus does not get in the
      // way.
      QTest::keyClicks(chooser->FolderNameEdit, out);
    } else {
      auto* model = qobject_cast<QFileSystemModel*>(chooser->FolderTree->model());
      ASSERT_NE(model, nullptr);
      const QModelIndex folder = model->index(out);
      chooser->FolderTree->scrollTo(folder);  // opens the folders above it
      // QFileSystemModel reads folders in the background, so the row may have no rectangle until
      // its parents are loaded and laid out.
      ASSERT_TRUE(WaitFor([&] { return !chooser->FolderTree->visualRect(folder).isEmpty(); }));
      // visualRect is in viewport coordinates, and the viewport is the widget that receives a
      // view's mouse events.
      QTest::mouseClick(chooser->FolderTree->viewport(), Qt::LeftButton, {},
                        chooser->FolderTree->visualRect(folder).center());
    }
    EXPECT_TRUE(chooser->OkButton->isEnabled());
    // Closes the chooser and so lets BrowseForFolder return the picked folder.
    chooser->OkButton->click();
  });
  QtPlatform platform;
  EXPECT_EQ(platform.BrowseForFolder(&owner, QString::fromLatin1(kFolderPrompt), initial), out);
  EXPECT_TRUE(focused) << "the chooser never held the focus";
  EXPECT_FALSE(current);
  EXPECT_FALSE(selection);
  EXPECT_EQ(entry, QString());
  EXPECT_FALSE(okEnabled);
  EXPECT_EQ(selected, QString());
}

// Pairs both starts that preselect nothing, an empty text and a missing folder, with both ways of
// picking.
INSTANTIATE_TEST_SUITE_P(Initial, FolderBrowserWithNothingToPreselect,
                         ::testing::Values(NothingToPreselectCase{"EmptyThenClicked", "", Pick::ClickInTheTree},
                                           NothingToPreselectCase{"EmptyThenTyped", "", Pick::TypeThePath},
                                           NothingToPreselectCase{"MissingThenClicked", "$/gone", Pick::ClickInTheTree},
                                           NothingToPreselectCase{"MissingThenTyped", "$/gone", Pick::TypeThePath}),
                         [](const ::testing::TestParamInfo<NothingToPreselectCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FolderBrowser, ShowsThePromptAboveTheTreeAndAcceptsOnlyTypedFolders) {
  auto dialog = Open(Q(dir.File("out")));
  EXPECT_EQ(dialog->PromptLabel->text(), QStringLiteral("Select a output directory:"));
  EXPECT_LE(dialog->PromptLabel->geometry().bottom(), dialog->FolderTree->geometry().top());
  EXPECT_TRUE(dialog->isModal());

  struct {
    std::string typed;
    QString result;
  } const cases[] = {
      {dir.File("out/sub"), Q(dir.File("out/sub"))},  // absolute
      {"sub", Q(dir.File("out/sub"))},                // relative to the selected folder
      {"sub/", Q(dir.File("out/sub"))},
      {dir.File("out/file.txt"), QString()},  // a file
      {dir.File("nowhere"), QString()},
  };
  // All entries go into the same dialog in turn. "sub" still gives out/sub after the full path of
  // out/sub was typed, so typing does not move the base for relative paths; otherwise out/sub/sub
  // would be sought and refused. Keep a refused entry last, as the OK click below relies on it.
  for (const auto& c : cases) {
    dialog->FolderNameEdit->setText(Q(c.typed));
    EXPECT_EQ(dialog->SelectedFolder(), c.result) << c.typed;
    EXPECT_EQ(dialog->OkButton->isEnabled(), !c.result.isEmpty()) << c.typed;
  }
  dialog->OkButton->click();  // disabled: the last entry names nothing
  EXPECT_TRUE(dialog->isVisible());
  dialog->CancelButton->click();
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// The new folder becomes the selected one, so a second click nests: out, then out/New Folder, then
// out/New Folder/New Folder. Without a selection there is no place to create one, and the button
// is disabled.
TEST_F(FolderBrowser, MakesANewFolderInTheSelectedOneAndSelectsIt) {
  auto dialog = Open(Q(dir.File("out")));
  ASSERT_TRUE(dialog->NewFolderButton->isEnabled());
  dialog->NewFolderButton->click();
  EXPECT_TRUE(PathExists(dir.File("out/New Folder")));
  EXPECT_EQ(dialog->SelectedFolder(), Q(dir.File("out/New Folder")));
  dialog->NewFolderButton->click();  // inside the new one now
  EXPECT_TRUE(PathExists(dir.File("out/New Folder/New Folder")));

  auto nothingSelected = Open(Q(dir.File("gone")));
  EXPECT_FALSE(nothingSelected->NewFolderButton->isEnabled());
}

TEST_F(FolderBrowser, OpensCentredOnTheOwnersMonitor) {
  auto dialog = Open(Q(dir.File("out")));
  const QRect monitor = owner.screen()->geometry();
  // Uses the frame's size and corner, so the title bar and borders count as part of what is
  // centred.
  EXPECT_EQ(dialog->frameGeometry().topLeft(), CentredOnMonitor(monitor, dialog->frameGeometry().size()));
}

struct CentreCase {
  const char* name;
  QRect monitor;
  QSize dialog;
  QPoint expected;
};
void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

class CentredOnMonitorTest : public ::testing::TestWithParam<CentreCase> {};

// The offset is half the spare room, added to the monitor's own corner. On the second monitor x is
// 1920 + (1280 - 400) / 2 = 2360. For the oversized dialog the room is 800 - 805 = -5, and half of
// it is -2; rounding down would give -3.
TEST_P(CentredOnMonitorTest, HalvesTheSpareRoomTruncatingTowardZero) {
  EXPECT_EQ(CentredOnMonitor(GetParam().monitor, GetParam().dialog), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Monitors, CentredOnMonitorTest,
                         ::testing::Values(CentreCase{"FullHd", {0, 0, 1920, 1080}, {400, 430}, {760, 325}},
                                           CentreCase{"OddRoom", {0, 0, 1366, 768}, {401, 431}, {482, 168}},
                                           CentreCase{
                                               "DialogLargerThanTheMonitor", {0, 0, 800, 600}, {805, 603}, {-2, -1}},
                                           CentreCase{"SecondMonitor", {1920, 0, 1280, 1024}, {400, 430}, {2360, 297}}),
                         [](const ::testing::TestParamInfo<CentreCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar::test
