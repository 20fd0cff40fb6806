// RunDecoder with the real bundled decoder on a raw made at test time, and
// with stand-ins that crash, hang, write nothing or record what they got.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "DecoderProcess.h"
#include "DecoderStage.h"
#include "FileCopy.h"
#include "FileQueries.h"
#include "Paths.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::ScopedCurrentFolder;

using namespace std::chrono_literals;
using test::RecordingHost;
using test::TempDir;

// Long enough for any stand-in that ends by itself, short enough for the hang tests.
constexpr std::chrono::milliseconds kShortBound = 1500ms;
// SIGKILL lands asynchronously; killed processes get this long to disappear.
constexpr std::chrono::milliseconds kPatience = 5s;

const std::vector<std::string> kSuccessCalls{"process", "process"};

bool WasReaped(pid_t pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

double CpuSecondsUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class DecoderRunFixture : public ::testing::Test {
 protected:
  // Installs the stand-in, builds the stage around it, draws the temporary
  // names and puts a copy of a (meaningless) source at the raw path, as the
  // conversion run does before it calls RunDecoder.
  void UseStandIn(const std::string& body, std::chrono::milliseconds bound = kShortBound) {
    const DecoderSignature signature = test::WriteStandInDecoder(appDir_.Path(), body);
    stage_ = std::make_unique<DecoderStage>(host_, appDir_.Path() + "/", signature, bound);
    stage_->SetConfinement(DecoderConfinement::Unconfined);  // a shell script that runs other programs
    ASSERT_TRUE(stage_->CheckDecoder());
    ASSERT_TRUE(stage_->PrepareTempNames());
    source_ = work_.File("IMG 0001.CR2");
    test::WriteFileText(source_, "raw bytes");
  }

  std::vector<std::string> FailureCalls() const {
    return {"process", "message Error Ok: Failed to open the file \"" + source_ + "\", unknown format or damaged.",
            "process"};
  }

  // A small TIFF for stand-ins to hand back as their result.
  std::string DecodedTiff() {
    const std::string path = work_.File("decoded.tiff");
    if (!test::PathExists(path)) test::WriteRgbTiff(path, test::RgbImage::RedOnBlue(7, 5));
    return path;
  }

  TempDir appDir_;
  TempDir work_;
  RecordingHost host_;
  std::unique_ptr<DecoderStage> stage_;
  std::string source_;
};

// A 61x45 scene, blue with a red top-left quadrant: a mirror, a flip or a
// swap of red and blue each move the red corner.
test::RgbImage RedCornerScene() {
  auto scene = test::RgbImage::Filled(61, 45, 0, 0, 255);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) scene.Set(x, y, 255, 0, 0);
  return scene;
}

TEST_F(DecoderRunFixture, BundledDecoderTurnsARawFixtureIntoAnUprightTiff) {
  stage_ = std::make_unique<DecoderStage>(host_, std::string(ULVENAR_BIN_DIR) + "/");
  ASSERT_TRUE(stage_->CheckDecoder());
  ASSERT_TRUE(stage_->PrepareTempNames());
  source_ = work_.File("IMG 0001.CR2");
  test::WriteRawFixture(source_, RedCornerScene());

  ASSERT_TRUE(stage_->RunDecoder(source_));
  EXPECT_EQ(host_.calls, kSuccessCalls);
  EXPECT_GT(QueryFileSize(stage_->FTempTiffFile), 0);

  TIFF* tiff = TIFFOpen(stage_->FTempTiffFile.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  ASSERT_EQ(width, 61u);
  ASSERT_EQ(height, 45u);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  ASSERT_EQ(TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
  TIFFClose(tiff);
  struct Probe {
    int x, y;
    bool red;
  };
  for (const Probe probe : {Probe{10, 8, true}, Probe{50, 8, false}, Probe{10, 36, false}, Probe{50, 36, false}}) {
    const std::uint32_t pixel = raster[static_cast<std::size_t>(probe.y) * width + probe.x];
    const int r = TIFFGetR(pixel), g = TIFFGetG(pixel), b = TIFFGetB(pixel);
    const int wanted = probe.red ? r : b, other = probe.red ? b : r;
    EXPECT_GT(wanted, 180) << probe.x << "," << probe.y;
    EXPECT_LT(other, 60) << probe.x << "," << probe.y;
    EXPECT_LT(g, 60) << probe.x << "," << probe.y;
  }
}

struct NoTiffCase {
  const char* name;
  std::string (*body)();
};

void PrintTo(const NoTiffCase& c, std::ostream* os) { *os << c.name; }

class NoUsableTiffTest : public DecoderRunFixture, public ::testing::WithParamInterface<NoTiffCase> {};

TEST_P(NoUsableTiffTest, NamesTheSourceFileAndFails) {
  UseStandIn(GetParam().body());
  EXPECT_FALSE(stage_->RunDecoder(source_));
  EXPECT_EQ(host_.calls, FailureCalls());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoUsableTiffTest,
                         ::testing::Values(NoTiffCase{"crashes", test::CrashingDecoder},
                                           NoTiffCase{"writes_an_empty_tiff", test::EmptyTiffDecoder},
                                           NoTiffCase{"writes_nothing_with_status_0", test::SilentDecoder}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExitCase {
  const char* name;
  std::string (*body)(const std::string& tiffSource);
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

TEST_F(DecoderRunFixture, AWholeTiffAndStatus0IsASuccess) {
  UseStandIn(test::CopyingDecoder(DecodedTiff(), 0));
  EXPECT_TRUE(stage_->RunDecoder(source_));
  EXPECT_EQ(host_.calls, kSuccessCalls);
  EXPECT_EQ(test::ReadFileBytes(stage_->FTempTiffFile), test::ReadFileBytes(DecodedTiff()));
}

class FailedExitTest : public DecoderRunFixture, public ::testing::WithParamInterface<ExitCase> {};

// A decoder that reports a failed write, or is killed mid-write (a full disk
// sends SIGXFSZ), may leave a whole-looking TIFF that is cut or stale.
TEST_P(FailedExitTest, TheTiffItLeftDoesNotCount) {
  UseStandIn(GetParam().body(DecodedTiff()));
  EXPECT_FALSE(stage_->RunDecoder(source_));
  EXPECT_EQ(host_.calls, FailureCalls());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExitTest,
    ::testing::Values(ExitCase{"status_1", [](const std::string& t) { return test::CopyingDecoder(t, 1); }},
                      ExitCase{"status_139", [](const std::string& t) { return test::CopyingDecoder(t, 139); }},
                      ExitCase{"crashes_after_writing",
                               [](const std::string& t) { return test::CopyingDecoder(t, -SIGSEGV); }},
                      ExitCase{"killed_for_its_file_size_after_writing",
                               [](const std::string& t) { return test::CopyingDecoder(t, -SIGXFSZ); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The real decoder on a disk too full for its TIFF: killed by SIGXFSZ with a
// cut file behind it; never a success, whatever the cut file looks like.
TEST_F(DecoderRunFixture, BundledDecoderCutShortByAFullDiskFails) {
  stage_ = std::make_unique<DecoderStage>(host_, std::string(ULVENAR_BIN_DIR) + "/");
  ASSERT_TRUE(stage_->CheckDecoder());
  ASSERT_TRUE(stage_->PrepareTempNames());
  source_ = work_.File("IMG_0001.CR2");
  test::WriteRawFixture(source_, test::PhotoLikeScene(517, 389, 9));
  const std::size_t whole = test::DecodeAlone(source_).size();
  ASSERT_GT(whole, 200000u);
  {
    // The limit is inherited by the decoder; it leaves room for the raw file's copy.
    test::ScopedFileSizeLimit fullDisk(test::ReadFileBytes(source_).size() + 64 * 1024);
    EXPECT_FALSE(stage_->RunDecoder(source_));
  }
  EXPECT_EQ(host_.calls, FailureCalls());
  EXPECT_GT(QueryFileSize(stage_->FTempTiffFile), 0) << "the decoder should have left a cut TIFF";
}

struct HangCase {
  const char* name;
  bool writesTiffFirst;
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class HangingDecoderTest : public DecoderRunFixture, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangingDecoderTest, KilledWithAllItStartedAtTheBoundAndReportedAsFailed) {
  const std::string record = work_.File("record");
  UseStandIn(test::HangingDecoder(record, GetParam().writesTiffFirst ? DecodedTiff() : ""));
  const double cpuBefore = CpuSecondsUsed();

  // A TIFF left by a decoder that had to be stopped may be cut short: never a success.
  EXPECT_FALSE(stage_->RunDecoder(source_));
  const double cpuSpent = CpuSecondsUsed() - cpuBefore;
  EXPECT_EQ(host_.calls, FailureCalls());

  const auto ids = test::ReadRecordedIds(record);
  ASSERT_EQ(ids.size(), 2u);
  const pid_t decoder = ids[0];
  const pid_t group = ids[1];
  EXPECT_EQ(group, decoder) << "the decoder leads a group of its own";
  EXPECT_NE(group, getpgrp());
  EXPECT_TRUE(WasReaped(decoder));
  // The script's `sleep 600` child is in the group; killing only the script would leave it.
  EXPECT_EQ(test::RunningProcessesInGroupAfter(group, kPatience), std::vector<pid_t>{});
  // A blocked wait costs milliseconds of CPU; a busy one burns the bound on
  // this process's CPU clock, or at least a fair share of it on a crowded machine.
  EXPECT_LT(cpuSpent, 0.1) << "seconds of CPU while waiting";
}

INSTANTIATE_TEST_SUITE_P(Cases, HangingDecoderTest,
                         ::testing::Values(HangCase{"writes_nothing", false}, HangCase{"writes_a_tiff_first", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderRunFixture, NothingTheDecoderStartedOutlivesTheCall) {
  const std::string record = work_.File("record");
  UseStandIn(test::DecoderLeavingBackgroundChild(record, DecodedTiff()), 60s);
  EXPECT_TRUE(stage_->RunDecoder(source_));
  EXPECT_EQ(host_.calls, kSuccessCalls);
  const auto ids = test::ReadRecordedIds(record);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(WasReaped(ids[0]));
  EXPECT_EQ(test::RunningProcessesInGroupAfter(ids[2], kPatience), std::vector<pid_t>{});
  EXPECT_FALSE(test::ProcessIsRunning(ids[1]));
}

enum class Unstartable { Missing, NotExecutable, NoInterpreter };

struct SpawnCase {
  const char* name;
  Unstartable how;
};

void PrintTo(const SpawnCase& c, std::ostream* os) { *os << c.name; }

class UnstartableDecoderTest : public DecoderRunFixture, public ::testing::WithParamInterface<SpawnCase> {};

TEST_P(UnstartableDecoderTest, SaysFailedToConvert) {
  UseStandIn(test::SilentDecoder());
  const std::string decoder = stage_->DecoderPath();
  switch (GetParam().how) {
    case Unstartable::Missing: ASSERT_EQ(unlink(decoder.c_str()), 0); break;
    case Unstartable::NotExecutable: ASSERT_EQ(chmod(decoder.c_str(), 0644), 0); break;
    case Unstartable::NoInterpreter: {
      auto bytes = test::ReadFileBytes(decoder);
      const std::string missing = "#!/no/shx";  // as long as "#!/bin/sh": the signature bytes stay put
      std::copy(missing.begin(), missing.end(), bytes.begin());
      test::WriteFileBytes(decoder, bytes);
      break;
    }
  }
  EXPECT_FALSE(stage_->RunDecoder(source_));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"process", "message Error Ok: Failed to convert.", "process"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnstartableDecoderTest,
                         ::testing::Values(SpawnCase{"missing", Unstartable::Missing},
                                           SpawnCase{"not_executable", Unstartable::NotExecutable},
                                           SpawnCase{"interpreter_missing", Unstartable::NoInterpreter}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
  const char* name;
  std::string appFolder;  // below a fresh temporary folder
  std::string rawFolder;  // likewise
  std::string rawName;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DecoderArgumentsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DecoderArgumentsTest, ReachTheDecoderByteForByteAndRunNothingElse) {
  const PathCase& c = GetParam();
  TempDir root, records, cwd;
  const std::string appDir = root.File(c.appFolder) + "/";
  const std::string rawDir = root.File(c.rawFolder) + "/";
  std::filesystem::create_directories(appDir);
  std::filesystem::create_directories(rawDir);
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir, test::RecordingDecoder(records.File("arguments"), records.File("context")));

  RecordingHost host;
  DecoderStage stage(host, appDir, signature, 60s);
  stage.SetConfinement(DecoderConfinement::Unconfined);  // the recorder writes into the test's folder
  ASSERT_TRUE(stage.CheckDecoder());
  const std::string source = root.File("original.cr2");
  test::WriteFileText(source, "raw bytes");
  // The stage copies the source here: the name the decoder itself is given.
  stage.FTempRawFile = rawDir + c.rawName;
  stage.FTempTiffFile = ChangeExtension(stage.FTempRawFile, ".tiff");
  {
    ScopedCurrentFolder inside(cwd.Path());
    setenv("ULVENAR_STAND_IN_PROBE", "inherited $HOME", 1);
    EXPECT_FALSE(stage.RunDecoder(source));  // the recorder writes no TIFF
    unsetenv("ULVENAR_STAND_IN_PROBE");
  }
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{
                "process", "message Error Ok: Failed to open the file \"" + source + "\", unknown format or damaged.",
                "process"}));
  EXPECT_EQ(test::ReadRecordedArguments(records.File("arguments")),
            (std::vector<std::string>{appDir + "dcraw", "-T", stage.FTempRawFile}));
  const auto context = test::ReadFileBytes(records.File("context"));
  EXPECT_EQ(std::string(context.begin(), context.end()),
            "/dev/null\n/dev/null\n/dev/null\ncwd=" + cwd.Path() + "\nprobe=inherited $HOME\n");
  // Had a shell seen the names, the command substitutions would have left files here.
  EXPECT_EQ(test::ListFolder(cwd.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderArgumentsTest,
    ::testing::Values(PathCase{"spaces_and_quotes", "Program Files (x86)/My 'Raw' \"App\"", "Photos 2024",
                               "IMG 0001 \"copy\" 'b'.CR2"},
                      PathCase{"shell_syntax", "$(touch app-ran) `touch app-tick`", "a;b|c&d",
                               "$(touch ran); touch ran2 & echo >out `touch tick` *.cr2"},
                      PathCase{"leading_dashes", "-rf", "--", "-T -v --help.cr2"},
                      PathCase{"non_ascii", "Bilder Ärger 写真", "Fotoğraflar", "ünï ñ 写真 ß.cr2"},
                      PathCase{"control_characters", "line\nbreak", "tab\there", "new\nline\rreturn.cr2"},
                      PathCase{"longer_than_512_characters",
                               std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'),
                               std::string(240, 'd'), std::string(240, 'e') + ".cr2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WaitCase {
  const char* name;
  WaitMethod method;
  std::vector<std::string> command;
  DecoderEnd expected;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitForDecoderTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitForDecoderTest, EndsOrStopsAtTheBoundAndAlwaysReaps) {
  const pid_t child = StartDecoderProcess(GetParam().command);
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitForDecoder(child, 500ms, GetParam().method), GetParam().expected);
  EXPECT_TRUE(WasReaped(child));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForDecoderTest,
    ::testing::Values(
        WaitCase{"descriptor_ended", WaitMethod::ProcessDescriptor, {"/bin/true"}, DecoderEnd::Succeeded},
        WaitCase{"descriptor_failed", WaitMethod::ProcessDescriptor, {"/bin/false"}, DecoderEnd::Failed},
        WaitCase{
            "descriptor_killed", WaitMethod::ProcessDescriptor, {"/bin/sh", "-c", "kill -TERM $$"}, DecoderEnd::Failed},
        WaitCase{"descriptor_bound", WaitMethod::ProcessDescriptor, {"/bin/sleep", "600"}, DecoderEnd::TimedOut},
        WaitCase{"sleeps_ended", WaitMethod::ShortSleeps, {"/bin/true"}, DecoderEnd::Succeeded},
        WaitCase{"sleeps_failed", WaitMethod::ShortSleeps, {"/bin/false"}, DecoderEnd::Failed},
        WaitCase{"sleeps_bound", WaitMethod::ShortSleeps, {"/bin/sleep", "600"}, DecoderEnd::TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartDecoderProcessTest, ReportsWhyNothingStarted) {
  EXPECT_EQ(StartDecoderProcess({"/no/such/decoder", "-T", "x.cr2"}), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(StartDecoderProcess({}), -1);
}

}  // namespace
}  // namespace ulvenar
