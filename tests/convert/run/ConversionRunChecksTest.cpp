// The checks and questions before a run starts, in their order. The program
// folder here holds no decoder, so every run that passes the checks stops at
// the decoder check and never becomes busy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ConversionRun.h"
#include "FormatNames.h"
#include "OutputFormats.h"
#include "RecordingHost.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::RecordingHost;
using test::TempDir;

// Presses the convert button on a run whose host records messages and calls, then compares the
// records with the exact texts expected. The fixture supplies one raw row; a test changes the
// rows, folder text, format or queued answers and then calls Convert, so the run ends at a failed
// check or at a question answered No. Seeing the re-install message therefore proves that the
// earlier checks passed. The parameterized half uses the overwrite question to reveal which output
// path the run builds. Recorded messages read as icon, buttons, colon, text.
const std::string kReinstall = "Error Ok: Error, please re-install software.";

class ConversionRunChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFileText(dir.File("IMG_0001.CR2"), "raw");
    // The row exists on disk, so a test that leaves the rows alone gets past the list check.
    host.rows = {dir.File("IMG_0001.CR2")};
  }
  void Convert() {
    // The run is built after the test has prepared the host, and the inputs are read at the press,
    // so settings must be made before this call.
    ConversionRun run(host, host, appDir.Path() + "/", host.stop);
    run.ConvertButtonClick(host.Inputs());
  }

  TempDir dir;
  TempDir appDir;  // no decoder inside
  RecordingHost host;
};

// Both inputs are wrong at once; the single message shows that the list is checked before the
// folder and that the run stops at its first complaint.
TEST_F(ConversionRunChecksTest, EmptyListAndEmptyFolderShowOnlyTheListMessage) {
  host.rows.clear();
  host.folderText = "";
  Convert();
  EXPECT_EQ(host.messages, std::vector<std::string>{"Information Ok: Please select one or more image files."});
}

// The empty list ends this run early, yet the trimmed text is already back in the window: the
// folder write is the first recorded call, ahead of the list message.
TEST_F(ConversionRunChecksTest, FolderTextIsTrimmedAndWrittenBackBeforeAnyCheck) {
  host.rows.clear();
  host.folderText = " \t" + dir.Path() + "/out \n";
  Convert();
  EXPECT_EQ(host.folderText, dir.Path() + "/out");
  EXPECT_EQ(host.calls.front(), "folder " + dir.Path() + "/out");
}

// Three spaces trim to an empty text, which counts as no folder given; the empty text is written
// back as well.
TEST_F(ConversionRunChecksTest, BlankFolderTextAsksForAFolder) {
  host.folderText = "   ";
  Convert();
  EXPECT_EQ(host.messages, std::vector<std::string>{"Information Ok: Please input a output folder."});
  EXPECT_EQ(host.folderText, "");
}

// Two levels are missing, so checking for "new" proves that not even the parent was made. The
// window must stay enabled after a No.
TEST_F(ConversionRunChecksTest, MissingFolderAnsweredNoCreatesNothing) {
  const std::string folder = dir.File("new/deeper");
  host.folderText = folder;
  host.answers = {MessageAnswer::No};
  Convert();
  EXPECT_EQ(host.messages, std::vector<std::string>{"Confirmation YesNo: The output folder \"" + folder +
                                                    "\" does not exist, do you want to create it?"});
  EXPECT_FALSE(test::PathExists(dir.File("new")));
  EXPECT_TRUE(host.enabled);
}

TEST_F(ConversionRunChecksTest, MissingFolderAnsweredYesIsCreatedWithItsParents) {
  const std::string folder = dir.File("new/deeper");
  host.folderText = folder;
  host.answers = {MessageAnswer::Yes};
  Convert();
  EXPECT_TRUE(test::PathExists(folder));
  // No overwrite question for a folder that did not exist; then the decoder check.
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[1], kReinstall);
}

// The Yes is accepted but creation fails, and the run ends there: two messages, the question and
// the report, with no decoder check after them.
TEST_F(ConversionRunChecksTest, FolderThatCannotBeCreatedIsReported) {
  test::WriteFileText(dir.File("file"), "x");
  host.folderText = dir.File("file/sub");  // a parent that is a file
  host.answers = {MessageAnswer::Yes};
  Convert();
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[1], "Information Ok: The output folder does not exist.");
}

TEST_F(ConversionRunChecksTest, ExistingOutputAsksOnceNamingTheFirstOne) {
  mkdir(dir.File("out").c_str(), 0700);
  test::WriteFileText(dir.File("second.cr2"), "raw");
  host.rows = {dir.File("IMG_0001.CR2"), dir.File("second.cr2")};
  // The second row's output is written first, so the name in the question has to come from the
  // order of the rows and not from the age of the files.
  test::WriteFileText(dir.File("out/second.jpg"), "old");
  test::WriteFileText(dir.File("out/IMG_0001.jpg"), "old");
  host.folderText = dir.File("out");
  host.answers = {MessageAnswer::No};
  Convert();
  EXPECT_EQ(host.messages, std::vector<std::string>{"Confirmation YesNo: Some output files already exist, such as \"" +
                                                    dir.File("out/IMG_0001.jpg") + "\", do you want to overwrite it?"});
  // "old" is three bytes long; the same size after the No shows that the earlier output was left
  // in place.
  EXPECT_EQ(test::ReadFileBytes(dir.File("out/IMG_0001.jpg")).size(), 3u);
}

TEST_F(ConversionRunChecksTest, ExistingOutputAnsweredYesGoesOnToTheDecoderCheck) {
  mkdir(dir.File("out").c_str(), 0700);
  test::WriteFileText(dir.File("out/IMG_0001.gif"), "old");
  host.formatIndex = test::FormatIndexNamed("gif");
  // The folder text ends in a slash here, and the existing GIF must still be found.
  host.folderText = dir.File("out") + "/";
  host.answers = {MessageAnswer::Yes};
  Convert();
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[1], kReinstall);
  // The window never became busy.
  for (const auto& call : host.calls) EXPECT_NE(call.rfind("busy", 0), 0u) << call;
}

// The row would become out/IMG_0001.png, so the JPEG of the same stem raises no question. The
// folder exists too, which leaves the decoder message as the sole one.
TEST_F(ConversionRunChecksTest, OutputOfAnotherFormatDoesNotCountAsExisting) {
  mkdir(dir.File("out").c_str(), 0700);
  test::WriteFileText(dir.File("out/IMG_0001.jpg"), "old");
  host.formatIndex = test::FormatIndexNamed("png");
  host.folderText = dir.File("out");
  Convert();
  EXPECT_EQ(host.messages, std::vector<std::string>{kReinstall});
}

struct OutputNameCase {
  const char* name;
  const char* format;      // its short name
  const char* source;      // the row's file name, in a folder of raws
  const char* folderText;  // below the test's folder
  const char* expected;    // the output's path below the test's folder
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const OutputNameCase& c, std::ostream* os) { *os << c.name; }

class BuildOutputPathTest : public ::testing::TestWithParam<OutputNameCase> {};

// The output path as the user sees it: the overwrite question names the first
// output that exists.
TEST_P(BuildOutputPathTest, FolderPlusNameWithTheFormatsExtension) {
  const OutputNameCase& c = GetParam();
  TempDir root;
  std::filesystem::create_directories(root.File("raw.d"));
  std::filesystem::create_directories(root.File(c.folderText));
  // The earlier output lies exactly where the case expects the run to write. A run that built any
  // other path would find nothing there, skip the question and fail the comparison.
  test::WriteFileText(root.File(c.expected), "an earlier output");
  RecordingHost host;
  host.rows = {root.File(std::string("raw.d/") + c.source)};
  host.formatIndex = FormatIndexOf(*FormatNamed(c.format));
  host.folderText = root.File(c.folderText);
  // The No ends the run at the question, before the program folder, which does not exist, matters.
  host.answers = {MessageAnswer::No};
  ConversionRun run(host, host, "/nonexistent/", host.stop);
  run.ConvertButtonClick(host.Inputs());
  EXPECT_EQ(host.messages, std::vector<std::string>{"Confirmation YesNo: Some output files already exist, such as \"" +
                                                    root.File(c.expected) + "\", do you want to overwrite it?"});
}

// Just the last extension is replaced: a.b.cr2 gives a.b.jpg. A name without a dot gets one
// appended, and as the sources lie in raw.d, a search for the dot over the whole path would
// wrongly cut at the folder's name. A folder text ending in a slash must not yield a double slash.
// Names use letters, digits and underscores because GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(Cases, BuildOutputPathTest,
                         ::testing::Values(OutputNameCase{"jpeg", "jpeg", "IMG_0001.CR2", "out", "out/IMG_0001.jpg"},
                                           OutputNameCase{"gif", "gif", "IMG_0001.CR2", "out", "out/IMG_0001.gif"},
                                           OutputNameCase{"bmp32", "bmp32", "IMG_0001.CR2", "out", "out/IMG_0001.bmp"},
                                           OutputNameCase{"png", "png", "IMG_0001.CR2", "out", "out/IMG_0001.png"},
                                           OutputNameCase{"tiff", "tiff", "IMG_0001.CR2", "out", "out/IMG_0001.tiff"},
                                           OutputNameCase{"bmp24", "bmp24", "a.crw", "out", "out/a.bmp"},
                                           OutputNameCase{"bmp8", "bmp8", "IMG_0001.CR2", "o u t",
                                                          "o u t/IMG_0001.bmp"},
                                           OutputNameCase{"bmp4", "bmp4", "IMG_0001.CR2", "out", "out/IMG_0001.bmp"},
                                           OutputNameCase{"two_dots", "jpeg", "a.b.cr2", "out", "out/a.b.jpg"},
                                           OutputNameCase{"no_dot", "png", "picture", "out", "out/picture.png"},
                                           OutputNameCase{"dotted_folder", "jpeg", "picture", "out", "out/picture.jpg"},
                                           OutputNameCase{"folder_text_ending_in_a_slash", "jpeg", "IMG_0001.CR2",
                                                          "out/", "out/IMG_0001.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
