// Whole conversions through the window: the file-open dialog's answer, the
// Convert button, the real decoder bundled beside the test program, the
// writers, and what the user sees at the end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImageReader>
#include <QTimer>
#include <filesystem>
#include <ostream>

#include "ConversionRun.h"
#include "FormFixture.h"
#include "FormatNames.h"
#include "QtPrinting.h"
#include "RawFixture.h"
#include "RunLeftovers.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"

namespace ulvenar::test {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

struct BusyObservation {
  bool seen = false;
  bool closeAccepted = true;
  bool panelVisible = false;
  bool convertEnabled = true;
  Qt::CursorShape cursor = Qt::ArrowCursor;
};

// Looks at the window at the first processing of pending events after the
// run showed its progress, and tries to close it there, as a click on the
// title bar's close button would.
void ObserveTheRun(TConvertForm& form, BusyObservation& seen) {
  auto* poll = new QTimer(&form);
  QObject::connect(poll, &QTimer::timeout, &form, [&form, &seen, poll] {
    if (!form.LogLabel->text().startsWith(QStringLiteral("Converting"))) return;
    poll->stop();
    seen.seen = true;
    seen.panelVisible = form.LogPanel->isVisible();
    seen.convertEnabled = form.ConvertButton->isEnabled();
    seen.cursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
    seen.closeAccepted = form.close();
  });
  poll->start(0);
}

void ExpectIdle(TConvertForm& form) {
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.CloseButton->isEnabled());
  EXPECT_TRUE(form.ConvertButton->isEnabled());
  EXPECT_FALSE(form.LogPanel->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The run removed its slots' folders, everything in them included; the private folder stays for the next run.
  const std::vector<std::string> folders = PrivateFoldersOf(getpid());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(NamesInFolder(folders[0]), std::vector<std::string>{});
}

struct FormatCase {
  const char* name;
  const char* format;  // its short name
  const char* extension;
  const char* readerFormat;  // as QImageReader names it
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class WholeConversion : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WholeConversion, ConvertsARawFileChosenInTheDialogAndOpensTheResult) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("out"));
  const std::string raw = dir.File("IMG_0001.CR2");
  WriteRawFixture(raw, PhotoLikeScene(64, 48, 7));

  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.show();
  fixture.platform.chosenFiles.push_back(QStringList{Q(raw)});
  form.AddButton->click();
  ASSERT_EQ(fixture.Rows(), QStringList{Q(raw)});
  EXPECT_EQ(form.FolderEdit->text(), Q(dir.Path() + "/"));
  form.FolderEdit->setText(Q("  " + dir.File("out") + " "));
  form.FormatItems[static_cast<std::size_t>(FormatIndexNamed(GetParam().format))]->click();

  BusyObservation busy;
  ObserveTheRun(form, busy);
  form.ConvertButton->click();

  const std::string output = dir.File("out/IMG_0001") + GetParam().extension;
  const std::vector<std::string> expected = {"open-dialog", "message Information Ok: Successfully convert 1 file(s).",
                                             "file " + output};
  EXPECT_EQ(fixture.platform.calls, expected);
  QImageReader reader(Q(output));
  EXPECT_EQ(reader.format(), QByteArray(GetParam().readerFormat));
  EXPECT_EQ(reader.size(), QSize(64, 48));

  EXPECT_EQ(form.FolderEdit->text(), Q(dir.File("out")));  // trimmed and written back
  EXPECT_EQ(form.LogLabel->text(), QStringLiteral("Converting \"IMG_0001.CR2\"..."));
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{0});
  ASSERT_TRUE(busy.seen);
  EXPECT_FALSE(busy.closeAccepted);
  EXPECT_TRUE(busy.panelVisible);
  EXPECT_FALSE(busy.convertEnabled);
  EXPECT_EQ(busy.cursor, Qt::WaitCursor);
  ExpectIdle(form);
}

INSTANTIATE_TEST_SUITE_P(Formats, WholeConversion,
                         ::testing::Values(FormatCase{"Jpeg", "jpeg", ".jpg", "jpeg"},
                                           FormatCase{"Png", "png", ".png", "png"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(WholeConversionFailure, AnUndecodableRawStopsTheRunWithTheDecodersMessage) {
  TempDir dir;
  // A TIFF header and nothing a decoder could use.
  const std::string bad = dir.File("CanonRaw.cr2");
  WriteFileBytes(bad, {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string good = dir.File("IMG_0002.CR2");
  WriteRawFixture(good, PhotoLikeScene(40, 30, 3));

  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.show();
  fixture.platform.chosenFiles.push_back(QStringList{Q(bad), Q(good)});
  form.AddButton->click();
  form.ConvertButton->click();

  const std::vector<std::string> expected = {
      "open-dialog", "message Error Ok: Failed to open the file \"" + bad + "\", unknown format or damaged."};
  EXPECT_EQ(fixture.platform.calls, expected);
  EXPECT_FALSE(PathExists(dir.File("CanonRaw.jpg")));
  EXPECT_FALSE(PathExists(dir.File("IMG_0002.jpg")));  // the row after the failure is not converted
  EXPECT_EQ(fixture.SelectedRows(), std::vector<int>{0});
  ExpectIdle(form);
}

// "~/..." in the folder box names the home folder, as in the desktop's file
// choosers and every shell: the question shows the text as typed, the
// photos land in HOME, and no folder named "~" appears where the program
// was started. Each of three Converts in one session removes its slots'
// folders as it ends.
TEST(WholeConversionFolderText, ATildeNamesTheHomeFolderAndEachRunLeavesNoSlotFolder) {
  TempDir dir, home, started;
  const ScopedEnvironment homeIs("HOME", home.Path());
  const ScopedCurrentFolder startedIn(started.Path());
  const std::string raw = dir.File("IMG_0001.CR2");
  WriteRawFixture(raw, PhotoLikeScene(41, 29, 5));

  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.show();
  fixture.platform.chosenFiles.push_back(QStringList{Q(raw)});
  form.AddButton->click();
  form.FolderEdit->setText(QStringLiteral("~/photos/out"));
  fixture.platform.answers = {MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Yes};
  const std::vector<std::string> folders = PrivateFoldersOf(getpid());
  ASSERT_EQ(folders.size(), 1u);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fixture.platform.calls.clear();
    form.ConvertButton->click();
    const std::string output = home.File("photos/out/IMG_0001.jpg");
    const std::string asked = run == 1 ? "message Confirmation YesNo: The output folder \"~/photos/out\" does not "
                                         "exist, do you want to create it?"
                                       : "message Confirmation YesNo: Some output files already exist, such as "
                                         "\"~/photos/out/IMG_0001.jpg\", do you want to overwrite it?";
    const std::vector<std::string> expected = {asked, "message Information Ok: Successfully convert 1 file(s).",
                                               "file " + output};
    EXPECT_EQ(fixture.platform.calls, expected);
    EXPECT_EQ(QImageReader(Q(output)).size(), QSize(41, 29));
    EXPECT_EQ(form.FolderEdit->text(), QStringLiteral("~/photos/out"));
    EXPECT_EQ(NamesInFolder(folders[0]), std::vector<std::string>{}) << "slot folders of a finished run";
  }
  EXPECT_EQ(ListFolder(started.Path()), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(home.Path()), std::vector<std::string>{"photos"});
}

}  // namespace
}  // namespace ulvenar::test
