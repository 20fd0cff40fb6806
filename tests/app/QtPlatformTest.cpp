// The real desktop behind the window: each dialog is opened for real and
// answered from inside its own event loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <ostream>

#include "FolderBrowserDialog.h"
#include "QtPlatform.h"
#include "QtPrinting.h"
#include "TestFiles.h"
#include "WaitFor.h"

namespace ulvenar::test {
namespace {

// One row of the table: the kind and buttons to ask for, the button to press in the open box, and
// the icon and answer expected from that.
struct BoxCase {
  const char* name;
  MessageKind kind;
  MessageButtons buttons;
  QMessageBox::StandardButton press;
  QMessageBox::Icon icon;
  MessageAnswer answer;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class QtMessageBox : public ::testing::TestWithParam<BoxCase> {};

// ShowMessage does not return until the box is answered, so the callback that answers it has to be
// registered first. It copies what the box shows into locals, which are compared after the box is
// gone.
TEST_P(QtMessageBox, ShowsTheKindsIconUnderTheProgramsTitleAndReturnsThePress) {
  const BoxCase& c = GetParam();
  QWidget owner;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  WhenModalOpens([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // A failed assertion in here leaves only the lambda, not the test.
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    box->button(c.press)->click();
  });
  QtPlatform platform;
  EXPECT_EQ(platform.ShowMessage(&owner, c.kind, c.buttons, QStringLiteral("Overwrite \"a.jpg\"?")), c.answer);
  EXPECT_EQ(title, QStringLiteral("Ulvenar"));
  EXPECT_EQ(text, QStringLiteral("Overwrite \"a.jpg\"?"));
  EXPECT_EQ(icon, c.icon);
  // Compares the whole set of buttons, so an extra one fails as well as a missing one. The
  // two-button cases expect exactly Yes and No.
  EXPECT_EQ(buttons, c.buttons == MessageButtons::Ok ? QMessageBox::StandardButtons(QMessageBox::Ok)
                                                     : QMessageBox::Yes | QMessageBox::No);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QtMessageBox,
                         ::testing::Values(BoxCase{"Information", MessageKind::Information, MessageButtons::Ok,
                                                   QMessageBox::Ok, QMessageBox::Information, MessageAnswer::Ok},
                                           BoxCase{"ErrorIsCritical", MessageKind::Error, MessageButtons::Ok,
                                                   QMessageBox::Ok, QMessageBox::Critical, MessageAnswer::Ok},
                                           BoxCase{"QuestionYes", MessageKind::Confirmation, MessageButtons::YesNo,
                                                   QMessageBox::Yes, QMessageBox::Question, MessageAnswer::Yes},
                                           BoxCase{"QuestionNo", MessageKind::Confirmation, MessageButtons::YesNo,
                                                   QMessageBox::No, QMessageBox::Question, MessageAnswer::No}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(QtPlatformDialogs, SimpleMessageHasNoIconAndOnlyOk) {
  // Starts at an icon the box must not have, so the test cannot pass if the callback never ran.
  QMessageBox::Icon icon = QMessageBox::Warning;
  QString title;
  QMessageBox::StandardButtons buttons;
  WhenModalOpens([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    title = box->windowTitle();
    buttons = box->standardButtons();
    box->button(QMessageBox::Ok)->click();
  });
  QtPlatform platform;
  platform.ShowSimpleMessage(nullptr, QStringLiteral("Please select one file to delete."));
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(title, QStringLiteral("Ulvenar"));
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Texts that name a path which looks like markup.
struct MarkupCase {
  const char* name;
  const char* text;
};
void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }

class QtMessageBoxText : public ::testing::TestWithParam<MarkupCase> {};

// Shows each text through three calls: a one-button message, a question and the simple message. In
// each box both the message box's own text and format and those of its inner label are read,
// because the label is what reaches the screen.
TEST_P(QtMessageBoxText, IsShownAsWrittenInEveryKindOfBox) {
  const QString text = QString::fromUtf8(GetParam().text);
  enum class Way { Message, Question, Simple };
  for (const Way way : {Way::Message, Way::Question, Way::Simple}) {
    QString boxText, shown;
    // Both start at AutoText, which differs from the expected PlainText, so a callback that never
    // ran or a label that was not found fails the checks.
    Qt::TextFormat boxFormat = Qt::AutoText, shownFormat = Qt::AutoText;
    WhenModalOpens([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      boxText = box->text();
      boxFormat = box->textFormat();
      // The label that draws the text on screen.
      if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        shown = label->text();
        shownFormat = label->textFormat();
      }
      // Any button will do to end the box, since the answer is not looked at here.
      box->buttons().first()->click();
    });
    QtPlatform platform;
    switch (way) {
      case Way::Message: platform.ShowMessage(nullptr, MessageKind::Error, MessageButtons::Ok, text); break;
      case Way::Question: platform.ShowMessage(nullptr, MessageKind::Confirmation, MessageButtons::YesNo, text); break;
      case Way::Simple: platform.ShowSimpleMessage(nullptr, text); break;
    }
    // Added to each failure message to tell the loop's passes apart: 0 for the message, 1 for the
    // question, 2 for the simple box.
    const int wayNumber = static_cast<int>(way);
    EXPECT_EQ(boxText, text) << wayNumber;
    // With AutoText, Qt guesses the format from the content. "<b>raw</b>" could then be drawn as a
    // bold "raw" without its tags, and the user would read a path that does not exist.
    EXPECT_EQ(boxFormat, Qt::PlainText) << wayNumber;
    EXPECT_EQ(shown, text) << wayNumber;
    EXPECT_EQ(shownFormat, Qt::PlainText) << wayNumber;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QtMessageBoxText,
    ::testing::Values(
        MarkupCase{"BoldTags", "The output folder \"/home/me/<b>raw</b>\" does not exist, do you want to create it?"},
        MarkupCase{"Entity", "Failed to open the file \"/photos/&lt;1&gt;.cr2\", unknown format or damaged."},
        MarkupCase{"ImageTag", "Failed to create the output file from \"/photos/<img src=x>.cr2\"."}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) { return std::string(info.param.name); });

// Qt keeps override cursors on a stack. The test puts the wait cursor on it as a busy window
// would, reads the top while the box is open, and then checks that the stack is back as it was.
TEST(QtPlatformDialogs, AMessageDuringTheBusyStateShowsTheArrowAndGivesTheWaitCursorBack) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Starts as the wait cursor, so an unvisited callback cannot look like an arrow.
  Qt::CursorShape whileOpen = Qt::WaitCursor;
  WhenModalOpens([&](QWidget* modal) {
    whileOpen = QApplication::overrideCursor()->shape();
    qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
  });
  QtPlatform platform;
  platform.ShowMessage(nullptr, MessageKind::Error, MessageButtons::Ok, QStringLiteral("Failed."));
  EXPECT_EQ(whileOpen, Qt::ArrowCursor);
  // The next check dereferences this pointer, which is null when the stack is empty, so the test
  // must stop here in that case.
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QApplication::restoreOverrideCursor();
  // One restore must empty the stack. An arrow cursor left over beneath or above the wait cursor
  // would still be found here.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtPlatformDialogs, FileDialogGivesTheChosenFilesOrNothing) {
  TempDir dir;
  WriteFileText(dir.File("IMG_0001.CR2"), "x");
  QFileDialog dialog;
  // Qt's own dialog is a widget tree, which the callbacks below need in order to find the name
  // field and to close the dialog from code.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setDirectory(QString::fromStdString(dir.Path()));
  QtPlatform platform;

  WhenModalOpens([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  // A cancel gives nullopt, not an empty list. The same dialog object is then run a second time,
  // so a cancelled run must not spoil the next one.
  EXPECT_EQ(platform.GetOpenFileNames(dialog), std::nullopt);

  WhenModalOpens([](QWidget* modal) {
    auto* open = qobject_cast<QFileDialog*>(modal);
    // Only the bare name is typed. The dialog resolves it against the folder set above, which is
    // why a full path is expected back.
    open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("IMG_0001.CR2"));
    static_cast<QDialog*>(open)->accept();  // QFileDialog hides it; it checks the selection first
  });
  EXPECT_EQ(platform.GetOpenFileNames(dialog), QStringList{QString::fromStdString(dir.File("IMG_0001.CR2"))});
}

// Runs the chooser twice, once confirmed and once cancelled. Nothing is picked in the first run,
// so the folder that comes back is the initial one.
TEST(QtPlatformDialogs, FolderChooserReturnsTheConfirmedFolderOrNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("out"));
  QWidget owner;
  QtPlatform platform;
  QString prompt;

  WhenModalOpens([&](QWidget* modal) {
    auto* chooser = dynamic_cast<FolderBrowserDialog*>(modal);
    ASSERT_NE(chooser, nullptr);
    prompt = chooser->PromptLabel->text();
    chooser->OkButton->click();
  });
  // The initial folder is passed with a trailing slash, "out/", while the expected result is the
  // plain "out".
  const std::optional<QString> chosen = platform.BrowseForFolder(&owner, QStringLiteral("Select a output directory:"),
                                                                 QString::fromStdString(dir.File("out/")));
  EXPECT_EQ(chosen, QString::fromStdString(dir.File("out")));
  EXPECT_EQ(prompt, QStringLiteral("Select a output directory:"));

  // Each callback answers a single dialog, so the second run needs one of its own.
  WhenModalOpens([](QWidget* modal) { dynamic_cast<FolderBrowserDialog*>(modal)->CancelButton->click(); });
  EXPECT_EQ(platform.BrowseForFolder(&owner, QStringLiteral("Select a output directory:"),
                                     QString::fromStdString(dir.File("out"))),
            std::nullopt);
}

}  // namespace
}  // namespace ulvenar::test
