/*
 * Puts the real conversion window through the calls a run makes on it, without running a
 * conversion, and checks enabled flags, panel geometry, cursor and message boxes. Each test builds
 * its own FormFixture, whose platform object records dialogs, messages and opened files as strings
 * in call order, and can hand back a queued answer or run a function while the dialog is open. The
 * override cursor belongs to the application rather than to a window, so it can leak from one test
 * into the next. Expected positions follow from a 494 by 547 window and a panel 41 high.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QScrollBar>
#include <ostream>
#include <stdexcept>

#include "ConversionRun.h"
#include "FormFixture.h"
#include "FormatNames.h"
#include "RunLeftovers.h"
#include "TestFiles.h"

namespace ulvenar::test {
namespace {

// The controls the busy state switches off; everything else stays enabled.
std::vector<QWidget*> SwitchedControls(TConvertForm& form) {
  // The format radio buttons are not in this list, so the tests loop over form.FormatItems beside
  // it. A control newly switched by SetControlsEnabled has to be added here, or no test notices
  // it.
  return {form.AddButton,     form.DeleteButton, form.FolderEdit,      form.SelectButton,
          form.ConvertButton, form.CloseButton,  form.FormatRadioGroup};
}
// The form and the group boxes matter here because Qt disables the children of a disabled parent:
// switching one of them off would take controls along that must stay usable.
std::vector<QWidget*> AlwaysEnabledControls(TConvertForm& form) {
  return {form.FileListView, form.FileGroupBox, form.FolderGroupBox, form.HomepageLabel, &form};
}

class ConvertFormState : public ::testing::Test {
 protected:
  // The form is shown first because isVisible() on a child is false while its window is hidden. A
  // failed assertion here skips the test's body.
  void SetUp() override {
    form.show();
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  }
  // Override cursors form a stack and one restore pops one entry, hence the loop.
  void TearDown() override {
    // Never leave a wait cursor behind for the next test.
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  }

  FormFixture fixture;
  // Declared after fixture, since members are initialised in declaration order and this reference
  // needs the form to exist.
  TConvertForm& form = *fixture.form;
};

TEST_F(ConvertFormState, BusyDisablesTheInputsShowsThePanelAndTheWaitCursor) {
  form.SetControlsEnabled(false);

  for (QWidget* control : SwitchedControls(form))
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  for (QRadioButton* item : form.FormatItems) EXPECT_FALSE(item->isEnabled());
  for (QWidget* control : AlwaysEnabledControls(form))
    EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
  // The expected grey comes from the application's palette for this kind of widget, not from a
  // literal colour, so the check holds under any theme.
  EXPECT_EQ(form.FolderEdit->palette().color(QPalette::Disabled, QPalette::Base),
            QApplication::palette(form.FolderEdit).color(QPalette::Button));
  EXPECT_TRUE(form.LogPanel->isVisible());
  // In front of everything: the panel is what lies under its own centre.
  const QPoint centre = form.LogPanel->geometry().center();
  // geometry() is in the parent's coordinates and childAt() takes the form's, so this relies on
  // the panel being a direct child of the form. The label counts as a hit because it may cover the
  // centre.
  QWidget* hit = form.childAt(centre);
  EXPECT_TRUE(hit == form.LogPanel || hit == form.LogLabel);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_TRUE(fixture.platform.calls.empty());
}

TEST_F(ConvertFormState, IdleRestoresEverythingEvenAfterRepeatedBusyCalls) {
  form.SetControlsEnabled(false);
  // Two busy calls meet a single idle call: if each busy call pushed its own wait cursor, one
  // would still be on the stack at the end.
  form.SetControlsEnabled(false);
  form.SetControlsEnabled(true);

  for (QWidget* control : SwitchedControls(form))
    EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
  for (QRadioButton* item : form.FormatItems) EXPECT_TRUE(item->isEnabled());
  EXPECT_EQ(form.FolderEdit->palette().color(QPalette::Active, QPalette::Base),
            QApplication::palette(form.FolderEdit).color(QPalette::Base));
  EXPECT_FALSE(form.LogPanel->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConvertFormState, ClosingIsRefusedSilentlyWhileBusyAndAllowedWhenIdle) {
  form.SetControlsEnabled(false);
  EXPECT_FALSE(form.close());
  // The window system's request (title bar, Alt+F4) arrives as a close event.
  QCloseEvent request;
  // sendEvent delivers at once, so the verdict can be read on the next line. A QCloseEvent starts
  // out accepted; only a handler that ignores it makes this false.
  QApplication::sendEvent(&form, &request);
  EXPECT_FALSE(request.isAccepted());
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(fixture.platform.calls.empty());

  form.SetControlsEnabled(true);
  QCloseEvent idleRequest;
  QApplication::sendEvent(&form, &idleRequest);
  EXPECT_TRUE(idleRequest.isAccepted());
  // Sending the event only asks the handler, while close() is what hides an accepted window.
  // Showing the form again makes sure that the click is what hides it.
  form.show();
  form.CloseButton->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(fixture.platform.calls.empty());
}

// expectedLeft is (494 - panelWidth) / 2 in C++ integer division. 261 gives 233 / 2 = 116, 495
// gives -1 / 2 = 0 and 1001 gives -507 / 2 = -253; rounding down would give -1 and -254 for the
// last two.
struct CentringCase {
  const char* name;
  int panelWidth;
  int expectedLeft;
};
// GoogleTest finds this by argument lookup and prints it for a failing case instead of the
// struct's bytes.
void PrintTo(const CentringCase& c, std::ostream* os) { *os << c.panelWidth << " wide -> left " << c.expectedLeft; }

class PanelCentring : public ::testing::TestWithParam<CentringCase> {};

TEST_P(PanelCentring, LeftIsHalfTheSpareWidthTruncatedTowardZero) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.LogPanel->resize(GetParam().panelWidth, form.LogPanel->height());
  // Resizing the panel sends the form no resize event, so the handler is called directly.
  form.FormResize();
  EXPECT_EQ(form.LogPanel->x(), GetParam().expectedLeft);
  EXPECT_EQ(form.LogPanel->y(), (547 - 41) / 2 - 41);  // 212: one panel height above the middle
}

INSTANTIATE_TEST_SUITE_P(Widths, PanelCentring,
                         ::testing::Values(CentringCase{"Designed", 260, 117}, CentringCase{"OneWider", 261, 116},
                                           CentringCase{"AsWideAsTheWindow", 494, 0},
                                           CentringCase{"MinusHalfTruncatesToZero", 495, 0},
                                           CentringCase{"MinusOne", 496, -1}, CentringCase{"FarTooWide", 1001, -253}),
                         [](const ::testing::TestParamInfo<CentringCase>& info) {
                           return std::string(info.param.name);
                         });

// The progress text's advance in the window font's family at the design's
// 13 pixels, measured on a font the test makes itself: a width that is a
// font metric, and the one thing here that is.
int DesignAdvance(const TConvertForm& form, const QString& text) {
  // Only the family is taken from the form. The size is set in pixels, which keeps the result
  // independent of the screen's DPI.
  QFont font(form.font().family());
  font.setPixelSize(13);
  return QFontMetrics(font).horizontalAdvance(text);
}

TEST_F(ConvertFormState, ProgressFitsThePanelToTheTextAndCentresIt) {
  const std::string text = "Converting \"IMG_0001.CR2\"...";
  form.ShowProgress(text);
  // With an advance of 180, for example, the panel would be 196 wide and its left (494 - 196) / 2
  // = 149.
  const int textWidth = DesignAdvance(form, QString::fromStdString(text));
  EXPECT_EQ(form.LogLabel->text(), QString::fromStdString(text));
  EXPECT_EQ(form.LogLabel->width(), textWidth);
  // 8 pixels either side, the label's designed left.
  EXPECT_EQ(form.LogPanel->width(), textWidth + 16);
  EXPECT_EQ(form.LogPanel->height(), 41);
  EXPECT_EQ(form.LogPanel->x(), (494 - (textWidth + 16)) / 2);
  EXPECT_EQ(form.LogPanel->y(), 212);

  // A text wider than the window: the panel hangs over both edges, the half
  // it is too wide truncated toward zero.
  const std::string wide = "Converting \"" + std::string(150, 'W') + ".CR2\"...";
  form.ShowProgress(wide);
  // Unlike textWidth above, this already includes the 16 pixels of margin.
  const int wideWidth = DesignAdvance(form, QString::fromStdString(wide)) + 16;
  EXPECT_EQ(form.LogPanel->width(), wideWidth);
  // Guards the two checks below: with a narrower text they would no longer be about a panel that
  // overhangs the window.
  ASSERT_GT(wideWidth, 494);
  EXPECT_EQ(form.LogPanel->x(), -((wideWidth - 494) / 2));
  EXPECT_LT(form.LogPanel->x(), 0);
}

TEST_F(ConvertFormState, ProgressShowsAFileNameThatLooksLikeMarkupAsWritten) {
  for (const std::string name : {"<b>raw</b>.cr2", "&lt;1&gt;.cr2", "<img src=x>.cr2"}) {
    const QString text = QString::fromStdString("Converting \"" + name + "\"...");
    form.ShowProgress(text.toStdString());
    // text() returns the source string even when a label renders it as markup, so this check alone
    // proves little; the format and the width show that nothing was interpreted.
    EXPECT_EQ(form.LogLabel->text(), text);
    EXPECT_EQ(form.LogLabel->textFormat(), Qt::PlainText) << name;
    // As wide as the characters as written, not as rendered markup.
    EXPECT_EQ(form.LogLabel->width(), DesignAdvance(form, text)) << name;
  }
}

TEST_F(ConvertFormState, BusyShowsWhatTheLastProgressLeft) {
  form.SetControlsEnabled(false);
  EXPECT_EQ(form.LogPanel->width(), 260);  // before any progress: designed and empty
  EXPECT_TRUE(form.LogLabel->text().isEmpty());
  form.ShowProgress("Converting \"a.cr2\"...");
  const int width = form.LogPanel->width();
  // One idle and busy round trip: hiding and showing the panel must reset neither its width nor
  // its text.
  form.SetControlsEnabled(true);
  form.SetControlsEnabled(false);
  EXPECT_EQ(form.LogPanel->width(), width);
  EXPECT_EQ(form.LogLabel->text(), QStringLiteral("Converting \"a.cr2\"..."));
}

TEST(ConvertFormLifetime, RunsFindTheDecoderInTheProgramsOwnFolder) {
  // applicationDirPath() comes without a trailing slash, while appDir carries one.
  EXPECT_EQ(ProgramRunSetup().appDir, QCoreApplication::applicationDirPath().toStdString() + "/");
  EXPECT_EQ(ProgramRunSetup().options.confinement, DecoderConfinement::Sandboxed);
}

TEST(ConvertFormLifetime, CreationMakesThePrivateFolderAndDestructionRemovesItWithItsFiles) {
  // Folders are looked up by process id, so a form still alive elsewhere in this process would be
  // counted too.
  ASSERT_EQ(PrivateFoldersOf(getpid()), std::vector<std::string>{}) << "an earlier window left its folder";
  // Outlives the block below, so the path can still be checked once the form is destroyed.
  std::vector<std::string> folders;
  {
    FormFixture fixture;
    folders = PrivateFoldersOf(getpid());
    ASSERT_EQ(folders.size(), 1u);
    // What a run killed part-way could have left there.
    WriteFileText(folders[0] + "/~~1temp.cr2", "raw");
    WriteFileText(folders[0] + "/~~1temp.tiff", "tiff");
  }
  EXPECT_FALSE(PathExists(folders[0]));
}

// `message` is the text expected in the box, which for a thrown int cannot come from the exception
// itself.
struct ThrownCase {
  const char* name;
  std::function<void()> thrower;
  const char* message;
};
void PrintTo(const ThrownCase& c, std::ostream* os) { *os << c.name; }

class HandlerBoundary : public ::testing::TestWithParam<ThrownCase> {};

TEST_P(HandlerBoundary, ShowsTheExceptionsTextInAnErrorBox) {
  FormFixture fixture;
  // Runs while the dialog is open, so the exception starts deep inside the button's click handler.
  // Qt does not support exceptions leaving a slot, so the handler has to catch it.
  fixture.platform.whileOpenDialog = GetParam().thrower;
  fixture.form->AddButton->click();
  const std::vector<std::string> expected = {"open-dialog", std::string("message Error Ok: ") + GetParam().message};
  EXPECT_EQ(fixture.platform.calls, expected);
  EXPECT_TRUE(fixture.form->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, HandlerBoundary,
    ::testing::Values(ThrownCase{"StandardException", [] { throw std::runtime_error("Out of memory"); },
                                 "Out of memory"},
                      ThrownCase{"AnythingElse", [] { throw 42; }, "An unexpected error occurred."}),
    [](const ::testing::TestParamInfo<ThrownCase>& info) { return std::string(info.param.name); });

TEST(ConvertFormHost, ForwardsTheRunsRequestsToTheControlsAndTheDesktop) {
  TempDir dir;
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  const std::string first = dir.File("ä ö.cr2");
  const std::string second = dir.File("b.crw");
  WriteFileText(first, "12345");
  WriteFileText(second, "12345");
  form.AddSourceFile(QString::fromStdString(first));
  form.AddSourceFile(QString::fromStdString(second));

  form.SetFolderText("/tmp/ü out");
  EXPECT_EQ(form.FolderEdit->text(), QStringLiteral("/tmp/ü out"));
  // FormatItems and RunInputs::formatIndex share one numbering, which the check on
  // inputs.formatIndex below relies on.
  form.FormatItems[static_cast<std::size_t>(FormatIndexNamed("png"))]->setChecked(true);
  const RunInputs inputs = form.GatherRunInputs();
  EXPECT_EQ(inputs.rows, (std::vector<std::string>{first, second}));  // the file system's bytes, UTF-8
  EXPECT_EQ(inputs.folderText, "/tmp/ü out");
  EXPECT_EQ(inputs.formatIndex, FormatIndexNamed("png"));

  // Only the YesNo box has an answer queued; the Ok box after it must return Ok without one.
  fixture.platform.answers.push_back(MessageAnswer::Yes);
  EXPECT_EQ(form.ShowMessage(MessageKind::Confirmation, MessageButtons::YesNo, "Overwrite \"é\"?"), MessageAnswer::Yes);
  EXPECT_EQ(form.ShowMessage(MessageKind::Information, MessageButtons::Ok, "Done."), MessageAnswer::Ok);
  form.OpenWithShell("/tmp/ü out/IMG.jpg");
  const std::vector<std::string> expected = {"message Confirmation YesNo: Overwrite \"é\"?",
                                             "message Information Ok: Done.", "file /tmp/ü out/IMG.jpg"};
  EXPECT_EQ(fixture.platform.calls, expected);
}

TEST(ConvertFormHost, SelectingARowNeitherMovesTheFocusRowNorScrolls) {
  TempDir dir;
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.show();
  for (int i = 0; i < 60; ++i) {
    const std::string path = dir.File("IMG_" + std::to_string(1000 + i) + ".CR2");
    WriteFileText(path, "x");
    form.AddSourceFile(QString::fromStdString(path));
  }
  form.FileListView->setCurrentCell(0, 0);
  // Sets the baseline of 0 that the scroll check compares with.
  form.FileListView->scrollToTop();
  QScrollBar* scroll = form.FileListView->verticalScrollBar();
  // Without a scroll range the value would be 0 whatever SelectRow did.
  ASSERT_GT(scroll->maximum(), 0) << "enough rows to scroll";

  form.SelectRow(55);
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{55});
  EXPECT_EQ(form.FileListView->currentRow(), 0);
  EXPECT_EQ(scroll->value(), 0);
  form.SelectRow(3);
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{3});  // the one before lost its selection
}

}  // namespace
}  // namespace ulvenar::test
