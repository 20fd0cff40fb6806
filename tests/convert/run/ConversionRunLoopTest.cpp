// Whole runs: the per-row loop, its verdicts, the summary and the clean-up,
// driven through a recording host with stand-in decoders (fast, scripted) and
// once with the real bundled decoder on a raw file made here.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ConversionRun.h"
#include "FormatNames.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;

using test::RecordingHost;
using test::TempDir;

// Runs whole conversions and checks them from outside: the host's recorded calls and messages, the
// files in the output folder, and what remains in the run's private folder. Most tests install a
// scripted decoder, add rows, choose a format and then convert; the decoder comes first because
// its signature goes into the run's options. Decoder failures end a run, while output failures
// cost one row, and the tests keep these two apart. Later tests throw from the host to check the
// clean-up, and the last one compares a real decode with reference tools.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The size is compared first, so a file shorter than the prefix gives false and the iterators stay
// within the bytes.
bool StartsWith(const std::vector<std::uint8_t>& bytes, const std::string& prefix) {
  return bytes.size() >= prefix.size() && std::string(bytes.begin(), bytes.begin() + prefix.size()) == prefix;
}

// Holds the folders, the recording host and the scripted decoder for one run. A test calls
// UseContentDecoder and AddRaw, adjusts the host, then calls Convert once and inspects the
// members.
class ConversionRunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir.File("raw").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
    // Two distinguishable decoded pictures: the decoder picks by the raw file's content.
    test::WriteRgbTiff(dir.File("red.tiff"), test::RgbImage::RedOnBlue(7, 5));
    test::WriteRgbTiff(dir.File("green.tiff"), test::RgbImage::Filled(3, 3, 0, 200, 0));
    // The output folder already exists, so no test here has to answer the question about creating
    // it.
    host.folderText = dir.File("out");
  }

  // A decoder that fails on raw files holding "bad", decodes raw files holding
  // "green" to the green picture and everything else to the red one.
  void UseContentDecoder() {
    // The script gets the raw file's path as its second argument and writes beside it under the
    // last extension's replacement, for example x/a.cr2 to x/a.tiff. The test for "bad" comes
    // before any copying, so a failing decode leaves no TIFF. The pictures are read when the
    // script runs, so a test may still replace them after this call.
    signature = test::WriteStandInDecoder(appDir.Path(),
                                          "tiff=\"${2%.*}.tiff\"\n"
                                          "grep -q bad \"$2\" && exit 1\n"
                                          "if grep -q green \"$2\"; then cp '" +
                                              dir.File("green.tiff") +
                                              "' \"$tiff\"; "
                                              "else cp '" +
                                              dir.File("red.tiff") + "' \"$tiff\"; fi\n");
  }

  // Rows are converted in the order of these calls. The returned path is the full one that the
  // error messages quote.
  std::string AddRaw(const std::string& name, const std::string& content = "raw") {
    const std::string path = dir.File("raw/" + name);
    test::WriteFileText(path, content);
    host.rows.push_back(path);
    return path;
  }

  // The private folder is listed while the run object still exists, because the folder is removed
  // with it; listing it after this method would show nothing about the loop's own clean-up.
  void Convert() {
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature));
    privateFolder = run.PrivateFolder();
    run.ConvertButtonClick(host.Inputs());
    leftInPrivateFolder = test::NamesInFolder(privateFolder);
  }

  std::vector<std::string> Messages() const { return host.messages; }

  TempDir dir;
  TempDir appDir;
  RecordingHost host;
  // Set by UseContentDecoder and handed to the run in Convert, so the decoder has to be written
  // first.
  DecoderSignature signature{};
  std::string privateFolder;
  std::vector<std::string> leftInPrivateFolder;
};

TEST_F(ConversionRunLoopTest, ThreeRowsGiveTheDesignedSequenceAndOpenTheLastOutput) {
  UseContentDecoder();
  AddRaw("a.cr2");
  AddRaw("b.cr2");
  AddRaw("c.CR2");
  host.formatIndex = test::FormatIndexNamed("png");
  Convert();

  // The whole order is fixed here: the folder text is written back before the window turns busy,
  // each row is selected before its progress text, and the window is idle again before the summary
  // appears. The output is opened last.
  const std::vector<std::string> expected = {"folder " + dir.File("out"),
                                             "busy",
                                             "select 0",
                                             "progress Converting \"a.cr2\"...",
                                             "select 1",
                                             "progress Converting \"b.cr2\"...",
                                             "select 2",
                                             "progress Converting \"c.CR2\"...",
                                             "idle",
                                             "message Information Ok: Successfully convert 3 file(s).",
                                             "open " + dir.File("out/c.png")};
  EXPECT_EQ(host.calls, expected);
  EXPECT_EQ(host.selectedRow, 2);
  for (const char* name : {"a.png", "b.png", "c.png"})
    EXPECT_GT(test::ReadFileBytes(dir.File("out/") + name).size(), 0u);
  // GoogleTest evaluates the streamed text on failure alone, so front() is not called on an empty
  // list.
  EXPECT_TRUE(leftInPrivateFolder.empty()) << leftInPrivateFolder.front();
}

// A decoder failure ends the run: the first row's output stays, the third row is not converted,
// and neither summary nor opening follows, although one file was written.
TEST_F(ConversionRunLoopTest, DecoderFailingOnTheSecondRowStopsTheRunWithoutSummary) {
  UseContentDecoder();
  AddRaw("a.cr2");
  const std::string bad = AddRaw("b.cr2", "bad");
  AddRaw("c.cr2");
  Convert();

  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Error Ok: Failed to open the file \"" + bad + "\", unknown format or damaged."});
  EXPECT_TRUE(test::PathExists(dir.File("out/a.jpg")));
  EXPECT_FALSE(test::PathExists(dir.File("out/c.jpg")));
  EXPECT_TRUE(host.opened.empty());
  EXPECT_TRUE(host.enabled);
  // The error is shown while the window is still busy, unlike the summary, which comes after idle.
  EXPECT_EQ(host.calls.back(), "idle");
  EXPECT_TRUE(leftInPrivateFolder.empty());
}

// The run loses just the row whose output failed. No overwrite question appears either, so a
// folder at the output's path does not count as an existing output. The summary counts the two
// files written.
TEST_F(ConversionRunLoopTest, AFailingOutputIsReportedAndTheRunGoesOn) {
  UseContentDecoder();
  AddRaw("a.cr2");
  const std::string b = AddRaw("b.cr2");
  AddRaw("c.cr2");
  // A folder where b's output should go: the writer cannot replace it.
  ASSERT_EQ(mkdir(dir.File("out/b.gif").c_str(), 0700), 0);
  host.formatIndex = test::FormatIndexNamed("gif");
  Convert();

  EXPECT_EQ(Messages(), (std::vector<std::string>{"Error Ok: Failed to create the output file from \"" + b + "\".",
                                                  "Information Ok: Successfully convert 2 file(s)."}));
  EXPECT_EQ(host.opened, std::vector<std::string>{dir.File("out/c.gif")});
}

// The file to open is the last one written, not the last row's: with c failing, b.bmp is opened
// and the count is 2.
TEST_F(ConversionRunLoopTest, AFailingLastRowOpensTheLastOutputThatWasWritten) {
  UseContentDecoder();
  AddRaw("a.cr2");
  AddRaw("b.cr2");
  AddRaw("c.cr2");
  ASSERT_EQ(mkdir(dir.File("out/c.bmp").c_str(), 0700), 0);
  host.formatIndex = test::FormatIndexNamed("bmp32");
  Convert();

  EXPECT_EQ(Messages().back(), "Information Ok: Successfully convert 2 file(s).");
  EXPECT_EQ(host.opened, std::vector<std::string>{dir.File("out/b.bmp")});
}

// With no file written there is nothing to count or open, so the run ends after its errors without
// a "0 file(s)" message.
TEST_F(ConversionRunLoopTest, EveryOutputFailingShowsOneErrorPerRowAndNoSummary) {
  UseContentDecoder();
  const std::string a = AddRaw("a.cr2");
  const std::string b = AddRaw("b.cr2");
  ASSERT_EQ(mkdir(dir.File("out/a.jpg").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("out/b.jpg").c_str(), 0700), 0);
  Convert();

  EXPECT_EQ(Messages(), (std::vector<std::string>{"Error Ok: Failed to create the output file from \"" + a + "\".",
                                                  "Error Ok: Failed to create the output file from \"" + b + "\"."}));
  EXPECT_TRUE(host.opened.empty());
}

// Success must come from the writer's result and not from a file being present at the output's
// path. The old file survives byte for byte even though the user agreed to overwrite it.
TEST_F(ConversionRunLoopTest, AnOutputLeftFromAnEarlierRunDoesNotHideAFailure) {
  UseContentDecoder();
  const std::string a = AddRaw("a.cr2");
  test::WriteFileText(dir.File("out/a.png"), "an earlier run's picture");
  // The decoded picture cannot be loaded, so the writer fails.
  test::WriteFileText(dir.File("red.tiff"), "not a TIFF");
  host.formatIndex = test::FormatIndexNamed("png");
  host.answers = {MessageAnswer::Yes};
  Convert();

  EXPECT_EQ(Messages().back(), "Error Ok: Failed to create the output file from \"" + a + "\".");
  EXPECT_EQ(Text(test::ReadFileBytes(dir.File("out/a.png"))), "an earlier run's picture");
  EXPECT_TRUE(host.opened.empty());
}

// Both rows map to out/IMG_1.tiff. Nothing is there when the run starts, so no question is asked,
// and the second row has to fail rather than replace a file this same run wrote.
TEST_F(ConversionRunLoopTest, TheSameNameFromTwoFoldersNeverReplacesTheFirstPhoto) {
  UseContentDecoder();
  ASSERT_EQ(mkdir(dir.File("raw/other").c_str(), 0700), 0);
  AddRaw("IMG_1.cr2");
  const std::string second = dir.File("raw/other/IMG_1.cr2");
  test::WriteFileText(second, "green");
  host.rows.push_back(second);
  host.formatIndex = test::FormatIndexNamed("tiff");
  Convert();

  EXPECT_EQ(Messages(), (std::vector<std::string>{"Error Ok: Failed to create the output file from \"" + second + "\".",
                                                  "Information Ok: Successfully convert 1 file(s)."}));
  // TIFF output is a plain copy of the decoded file, so comparing bytes tells red from green
  // directly.
  EXPECT_EQ(test::ReadFileBytes(dir.File("out/IMG_1.tiff")), test::ReadFileBytes(dir.File("red.tiff")));
  EXPECT_EQ(host.opened, std::vector<std::string>{dir.File("out/IMG_1.tiff")});
}

// One output format: its index in the host's format list, the file name expected for a.b.cr2, and
// the bytes the file must start with.
struct FormatCase {
  const char* name;
  int formatIndex;
  const char* outputName;
  const char* magic;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface rather than TestWithParam because the fixture already derives from
// testing::Test, and a second such base would be ambiguous.
class ConversionRunFormatTest : public ConversionRunLoopTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ConversionRunFormatTest, WritesTheFormatUnderItsName) {
  UseContentDecoder();
  AddRaw("a.b.cr2");
  host.formatIndex = GetParam().formatIndex;
  Convert();

  const std::string output = dir.File("out/") + GetParam().outputName;
  EXPECT_EQ(Messages(), std::vector<std::string>{"Information Ok: Successfully convert 1 file(s)."});
  const auto bytes = test::ReadFileBytes(output);
  EXPECT_TRUE(StartsWith(bytes, GetParam().magic)) << output;
  // Index 4 is TIFF, which is not encoded again: the output must equal the decoded picture byte
  // for byte.
  if (GetParam().formatIndex == 4) {
    EXPECT_EQ(bytes, test::ReadFileBytes(dir.File("red.tiff")));
  }
  // A listing with this one name also rules out a partial file left beside the output.
  EXPECT_EQ(test::ListFolder(dir.File("out")), std::vector<std::string>{GetParam().outputName});
}

// The indexes are written out, so a change in the order of the formats fails here. The TIFF prefix
// stops at three characters because the next byte of the header is zero, which would end the C
// string.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConversionRunFormatTest,
    ::testing::Values(FormatCase{"jpeg", 0, "a.b.jpg", "\xFF\xD8\xFF"}, FormatCase{"gif", 1, "a.b.gif", "GIF87a"},
                      FormatCase{"bmp32", 2, "a.b.bmp", "BM"}, FormatCase{"png", 3, "a.b.png", "\x89PNG"},
                      FormatCase{"tiff", 4, "a.b.tiff", "II*"}, FormatCase{"bmp24", 5, "a.b.bmp", "BM"},
                      FormatCase{"bmp8", 6, "a.b.bmp", "BM"}, FormatCase{"bmp4", 7, "a.b.bmp", "BM"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversionRunLoopTest, NameWithoutADotGetsTheExtensionAppended) {
  UseContentDecoder();
  AddRaw("picture");
  host.formatIndex = test::FormatIndexNamed("png");
  Convert();
  EXPECT_TRUE(test::PathExists(dir.File("out/picture.png")));
}

// The opener takes "out/a.jpg" for a web address; it must get the file's full path,
// while the messages keep the folder as the user typed it.
TEST_F(ConversionRunLoopTest, ARelativeFolderOpensTheOutputByItsFullPath) {
  UseContentDecoder();
  AddRaw("a.cr2");
  host.folderText = "out";
  {
    // The relative folder has to resolve during the whole conversion, so the guard spans Convert;
    // the checks after the block use full paths.
    test::ScopedCurrentFolder inside(dir.Path());
    Convert();
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{"Information Ok: Successfully convert 1 file(s)."});
  EXPECT_EQ(host.folderText, "out");
  EXPECT_EQ(host.opened, std::vector<std::string>{dir.File("out/a.jpg")});
  EXPECT_TRUE(test::PathExists(dir.File("out/a.jpg")));
}

// A host whose progress display throws, as a window could.
class ThrowingHost : public RecordingHost {
 public:
  void ShowProgress(const std::string& text) override {
    // Records before throwing, so the list of calls still shows how far the run got.
    RecordingHost::ShowProgress(text);
    throw std::runtime_error("progress failed");
  }
};

TEST(ConversionRunExceptionTest, AnExceptionInTheLoopLeavesTheWindowIdleAndNoTemporaryFile) {
  TempDir dir;
  TempDir appDir;
  test::WriteRgbTiff(dir.File("p.tiff"), test::RgbImage::RedOnBlue(5, 3));
  const DecoderSignature signature = test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(dir.File("p.tiff")));
  test::WriteFileText(dir.File("a.cr2"), "raw");
  ThrowingHost host;
  host.rows = {dir.File("a.cr2")};
  host.folderText = dir.Path();
  std::string privateFolder;
  {
    // The inner block ends the run's life before the last checks: its private folder must be empty
    // while the run exists and gone once it is destroyed.
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature));
    privateFolder = run.PrivateFolder();
    // The exception reaches the caller instead of turning into a message, yet the window must be
    // idle by then.
    EXPECT_THROW(run.ConvertButtonClick(host.Inputs()), std::runtime_error);
    EXPECT_EQ(test::NamesInFolder(privateFolder), std::vector<std::string>{});
  }
  EXPECT_TRUE(host.enabled);
  EXPECT_EQ(host.calls.back(), "idle");
  EXPECT_TRUE(host.messages.empty());
  EXPECT_FALSE(test::PathExists(privateFolder));
}

// A window that throws while the run waits for its first row, once four
// decoders run ahead: the exception leaves the run through the look-ahead,
// which must kill and reap every one of them.
class ThrowingWhileDecodersRunHost : public RecordingHost {
 public:
  std::string log;
  // Holds the run until four decoders have logged their process ids, then throws, so the exception
  // meets all four at work. The 60-second limit keeps a run that starts fewer from hanging; the
  // count checked in the test then fails.
  void WaitHandlingEvents(const std::vector<int>&, std::chrono::milliseconds) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test::ReadRecordedIds(log).size() < 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw std::runtime_error("the window failed");
  }
};

TEST(ConversionRunExceptionTest, AnExceptionWhileDecodersRunAheadKillsAndReapsThemAll) {
  TempDir dir;
  TempDir appDir;
  ThrowingWhileDecodersRunHost host;
  host.log = dir.File("decoders");
  // exec keeps the shell's process id, so the logged id is that of the sleep itself. The id is
  // appended because the four decoders share one log. A sleep of 600 seconds far outlasts the
  // test's wait, so a decoder that is gone was killed and did not finish by itself.
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), "echo $$ >> '" + host.log + "'\nexec sleep 600\n");
  for (const char* name : {"a", "b", "c", "d"}) {
    host.rows.push_back(dir.File(std::string(name) + ".cr2"));
    test::WriteFileText(host.rows.back(), name);
  }
  host.folderText = dir.Path();
  std::string privateFolder;
  {
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 600s, 4));
    privateFolder = run.PrivateFolder();
    EXPECT_THROW(run.ConvertButtonClick(host.Inputs()), std::runtime_error);
    EXPECT_EQ(test::NamesInFolder(privateFolder), std::vector<std::string>{});
  }
  const std::vector<pid_t> decoders = test::ReadRecordedIds(host.log);
  ASSERT_EQ(decoders.size(), 4u) << "four rows should have been decoding at once";
  // Two separate demands: no logged process may still run, and this process may have no children
  // left, which would catch a decoder that was killed but not waited for.
  for (const pid_t decoder : decoders) EXPECT_FALSE(test::ProcessIsRunning(decoder)) << decoder;
  EXPECT_EQ(test::ChildProcessesOf(getpid()), std::vector<test::ChildProcess>{}) << "a decoder was left unreaped";
  EXPECT_TRUE(host.enabled);
  EXPECT_EQ(host.calls.back(), "idle");
  EXPECT_TRUE(host.messages.empty());
  EXPECT_FALSE(test::PathExists(privateFolder));
}

// The JPEG is held to cjpeg's file of what the decoder alone makes of the
// raw file, whose size is the fixture's scene's (RawFixture.h).
TEST(ConversionRunRealDecoderTest, ConvertsARawFileWithTheBundledDecoder) {
  TempDir dir;
  test::WriteRawFixture(dir.File("IMG_0001.CR2"), test::RgbImage::RedOnBlue(41, 29));
  RecordingHost host;
  host.rows = {dir.File("IMG_0001.CR2")};
  host.folderText = dir.File("out");
  host.answers = {MessageAnswer::Yes};  // create the folder
  // No options are passed, so this run uses the defaults with the bundled decoder, unlike the runs
  // with a scripted one.
  ConversionRun run(host, host, std::string(ULVENAR_BIN_DIR) + "/", host.stop);
  run.ConvertButtonClick(host.Inputs());

  ASSERT_EQ(host.messages.back(), "Information Ok: Successfully convert 1 file(s).");
  EXPECT_EQ(host.opened, std::vector<std::string>{dir.File("out/IMG_0001.jpg")});
  TempDir reference;
  const std::string decoded = reference.File("decoded.tiff");
  test::WriteFileBytes(decoded, test::DecodeAlone(dir.File("IMG_0001.CR2")));
  const test::RgbPixels picture = test::ReadWithImageMagick(decoded);
  // The size is checked before the reference is encoded, so a wrong reference decode stops the
  // test here and is not blamed on the JPEG writer.
  ASSERT_EQ(picture.width, 41);
  ASSERT_EQ(picture.height, 29);
  const std::vector<std::uint8_t> cjpeg = test::CjpegFile(picture);
  ASSERT_FALSE(cjpeg.empty()) << "cjpeg failed (libjpeg-turbo-progs)";
  // Compared inside EXPECT_TRUE so that a mismatch prints the short text and not the bytes of two
  // files.
  EXPECT_TRUE(test::ReadFileBytes(dir.File("out/IMG_0001.jpg")) == cjpeg) << "not cjpeg's file";
}

}  // namespace
}  // namespace ulvenar
