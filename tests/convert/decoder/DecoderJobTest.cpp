// One decoder job from start to reaping: the real bundled decoder in its
// sandbox on a raw made at test time, and stand-ins that crash, hang, write
// nothing or record what they got. Each ends in an outcome that says how it
// ended and what it left, and leaves no process behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "AwaitJob.h"
#include "ChildProcess.h"
#include "ChildProcessRunner.h"
#include "DecoderJob.h"
#include "FailingSystemCall.h"
#include "FileQueries.h"
#include "Paths.h"
#include "PrivateTempFolder.h"
#include "RawFixture.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;
using test::ScopedCurrentFolder;
using test::TempDir;

// Bounds that only a hung test meets: stand-ins that end by themselves end
// long before, and killed processes disappear long before.
constexpr std::chrono::milliseconds kPatience = 60s;

bool WasReaped(pid_t pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class DecoderJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    slot_ = DrawDecoderSlot(folder_.Path());
    ASSERT_TRUE(slot_);
    source_ = work_.File("IMG 0001.CR2");
    test::WriteFileText(source_, "raw bytes");
  }

  // A stand-in in place of the decoder, run free: it is a shell script that
  // runs other programs and reads the test's files.
  void UseStandIn(const std::string& body) {
    test::WriteStandInDecoder(appDir_.Path(), body);
    program_ = DecoderProgram{appDir_.File("dcraw"), DecoderConfinement::Unconfined, {}};
  }
  void UseBundledDecoder() {
    program_ = DecoderProgram{test::BundledDecoderFolder() + "dcraw", DecoderConfinement::Sandboxed, {}};
  }

  std::unique_ptr<DecoderJob> Start() {
    return std::make_unique<DecoderJob>(program_, *slot_, source_, limits_, stop_);
  }
  DecoderOutcome Run() {
    const std::unique_ptr<DecoderJob> job = Start();
    return test::AwaitJob(*job);
  }

  // A small TIFF for stand-ins to hand back as their result.
  std::string DecodedTiff() {
    const std::string path = work_.File("decoded.tiff");
    if (!test::PathExists(path)) test::WriteRgbTiff(path, test::RgbImage::RedOnBlue(7, 5));
    return path;
  }

  TempDir appDir_;
  TempDir work_;
  PrivateTempFolder folder_;
  std::optional<DecoderSlot> slot_;
  DecoderProgram program_;
  RunLimits limits_ = kRunLimits;
  StopToken stop_;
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

TEST_F(DecoderJobFixture, BundledDecoderTurnsARawFixtureIntoAnUprightTiff) {
  UseBundledDecoder();
  test::WriteRawFixture(source_, RedCornerScene());
  const DecoderOutcome outcome = Run();
  EXPECT_EQ(outcome.end, DecoderEnd::Exited);
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.tiff, DecoderTiff::Left);
  EXPECT_TRUE(outcome.LeftATiff());

  // Read by libtiff itself, apart from the program's loader.
  TIFF* tiff = TIFFOpen(slot_->tiffPath.c_str(), "r");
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

struct EndCase {
  const char* name;
  std::string (*body)(const std::string& tiffSource);
  DecoderEnd end;
  int statusOrSignal;
  DecoderTiff tiff;
  bool leftATiff;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DecoderEndTest : public DecoderJobFixture, public ::testing::WithParamInterface<EndCase> {};

// Only a clean exit lets a TIFF count: a decoder that reports a failed write,
// or is killed mid-write (a full disk sends SIGXFSZ), may leave a
// whole-looking TIFF that is cut or stale.
TEST_P(DecoderEndTest, SaysHowItEndedAndWhatItLeft) {
  const EndCase& c = GetParam();
  UseStandIn(c.body(DecodedTiff()));
  const DecoderOutcome outcome = Run();
  EXPECT_EQ(outcome.end, c.end);
  EXPECT_EQ(c.end == DecoderEnd::Signalled ? outcome.signal : outcome.exitStatus, c.statusOrSignal);
  EXPECT_EQ(outcome.tiff, c.tiff);
  EXPECT_EQ(outcome.LeftATiff(), c.leftATiff);
  if (c.tiff == DecoderTiff::Left) {
    EXPECT_EQ(test::ReadFileBytes(slot_->tiffPath), test::ReadFileBytes(DecodedTiff()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderEndTest,
    ::testing::Values(EndCase{"whole_tiff_status_0", [](const std::string& t) { return test::CopyingDecoder(t, 0); },
                              DecoderEnd::Exited, 0, DecoderTiff::Left, true},
                      EndCase{"crashes", [](const std::string&) { return test::CrashingDecoder(); },
                              DecoderEnd::Signalled, SIGSEGV, DecoderTiff::None, false},
                      EndCase{"writes_an_empty_tiff", [](const std::string&) { return test::EmptyTiffDecoder(); },
                              DecoderEnd::Exited, 0, DecoderTiff::Empty, false},
                      EndCase{"writes_nothing_with_status_0", [](const std::string&) { return test::SilentDecoder(); },
                              DecoderEnd::Exited, 0, DecoderTiff::None, false},
                      EndCase{"status_1", [](const std::string& t) { return test::CopyingDecoder(t, 1); },
                              DecoderEnd::Exited, 1, DecoderTiff::Left, false},
                      EndCase{"status_139", [](const std::string& t) { return test::CopyingDecoder(t, 139); },
                              DecoderEnd::Exited, 139, DecoderTiff::Left, false},
                      EndCase{"crashes_after_writing",
                              [](const std::string& t) { return test::CopyingDecoder(t, -SIGSEGV); },
                              DecoderEnd::Signalled, SIGSEGV, DecoderTiff::Left, false},
                      EndCase{"killed_for_its_file_size_after_writing",
                              [](const std::string& t) { return test::CopyingDecoder(t, -SIGXFSZ); },
                              DecoderEnd::Signalled, SIGXFSZ, DecoderTiff::Left, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A TIFF with its last strip missing, left with status 0: left. Whether it
// is whole is no business of this process, which reads no byte of it: its
// writer judges it.
TEST_F(DecoderJobFixture, ATiffCutShortIsLeftForItsWriterToJudge) {
  const std::vector<std::uint8_t> whole = test::RgbTiffBytes(test::RgbImage::Noise(9, 6, 4), 2);
  test::WriteFileBytes(work_.File("cut.tiff"), std::vector<std::uint8_t>(whole.begin(), whole.end() - 20));
  UseStandIn(test::CopyingDecoder(work_.File("cut.tiff"), 0));
  const DecoderOutcome outcome = Run();
  EXPECT_EQ(outcome.end, DecoderEnd::Exited);
  EXPECT_EQ(outcome.tiff, DecoderTiff::Left);
  EXPECT_TRUE(outcome.LeftATiff());
}

// The real decoder on a disk too full for its TIFF: killed by SIGXFSZ with a
// cut file behind it; never a TIFF to use, whatever the cut file looks like.
TEST_F(DecoderJobFixture, BundledDecoderCutShortByAFullDiskFails) {
  UseBundledDecoder();
  test::WriteRawFixture(source_, test::PhotoLikeScene(517, 389, 9));
  const std::size_t whole = test::DecodeAlone(source_).size();
  ASSERT_GT(whole, 200000u);
  DecoderOutcome outcome;
  {
    // The limit is inherited by the decoder; it leaves room for the raw file's copy.
    test::ScopedFileSizeLimit fullDisk(test::ReadFileBytes(source_).size() + 64 * 1024);
    outcome = Run();
  }
  EXPECT_EQ(outcome.end, DecoderEnd::Signalled);
  EXPECT_EQ(outcome.signal, SIGXFSZ);
  EXPECT_FALSE(outcome.LeftATiff());
  EXPECT_GT(QueryFileSize(slot_->tiffPath), 0) << "the decoder should have left a cut TIFF";
}

struct HangCase {
  const char* name;
  bool writesTiffFirst;
  bool stopped;  // the run is stopped instead of reaching its wait
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class HangingDecoderTest : public DecoderJobFixture, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangingDecoderTest, KilledWithAllItStartedAndReaped) {
  const HangCase& c = GetParam();
  const std::string record = work_.File("record");
  UseStandIn(test::HangingDecoder(record, c.writesTiffFirst ? DecodedTiff() : ""));
  // The job looks at its bound only when polled: started with a bound of
  // 1 ms, it is first polled once the stand-in is surely running.
  limits_.decoderWait = c.stopped ? kPatience : 1ms;
  const std::unique_ptr<DecoderJob> job = Start();
  const auto ids = test::AwaitRecordedIds(record, kPatience);
  ASSERT_EQ(ids.size(), 2u);
  // The process descriptor is what a wait blocks on: not readable while the decoder runs.
  ASSERT_GE(job->Descriptor(), 0);
  pollfd running{job->Descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&running, 1, 0), 0);
  if (c.stopped) stop_.Request();

  // A TIFF left by a decoder that had to be stopped may be cut short: never one to use.
  const DecoderOutcome outcome = test::AwaitJob(*job);
  EXPECT_EQ(outcome.end, c.stopped ? DecoderEnd::Stopped : DecoderEnd::TimedOut);
  EXPECT_FALSE(outcome.LeftATiff());
  const pid_t decoder = ids[0];
  const pid_t group = ids[1];
  EXPECT_EQ(group, decoder) << "the decoder leads a group of its own";
  EXPECT_NE(group, getpgrp());
  EXPECT_TRUE(WasReaped(decoder));
  // The script's `sleep 600` child is in the group; killing only the script would leave it.
  EXPECT_EQ(test::RunningProcessesInGroupAfter(group, kPatience), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, HangingDecoderTest,
                         ::testing::Values(HangCase{"writes_nothing", false, false},
                                           HangCase{"writes_a_tiff_first", true, false},
                                           HangCase{"stopped", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderJobFixture, DestroyingARunningJobKillsAndReapsIt) {
  const std::string record = work_.File("record");
  UseStandIn(test::HangingDecoder(record));
  std::unique_ptr<DecoderJob> job = Start();
  const auto ids = test::AwaitRecordedIds(record, kPatience);
  ASSERT_EQ(ids.size(), 2u);
  job.reset();
  EXPECT_TRUE(WasReaped(ids[0]));
  EXPECT_EQ(test::RunningProcessesInGroupAfter(ids[1], kPatience), std::vector<pid_t>{});
}

TEST_F(DecoderJobFixture, NothingTheDecoderStartedOutlivesIt) {
  const std::string record = work_.File("record");
  UseStandIn(test::DecoderLeavingBackgroundChild(record, DecodedTiff()));
  const DecoderOutcome outcome = Run();
  EXPECT_EQ(outcome.end, DecoderEnd::Exited);
  EXPECT_TRUE(outcome.LeftATiff());
  const auto ids = test::ReadRecordedIds(record);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(WasReaped(ids[0]));
  EXPECT_EQ(test::RunningProcessesInGroupAfter(ids[2], kPatience), std::vector<pid_t>{});
  EXPECT_FALSE(test::ProcessIsRunning(ids[1]));
}

TEST_F(DecoderJobFixture, AStoppedRunStartsNoDecoder) {
  const std::string record = work_.File("record");
  UseStandIn(test::HangingDecoder(record));
  stop_.Request();
  const std::unique_ptr<DecoderJob> job = Start();
  EXPECT_TRUE(job->Over());
  EXPECT_EQ(job->Outcome().end, DecoderEnd::Stopped);
  EXPECT_FALSE(test::PathExists(record));
}

enum class Unstartable { Missing, NotExecutable, NoInterpreter };

struct SpawnCase {
  const char* name;
  Unstartable how;
  int error;
};

void PrintTo(const SpawnCase& c, std::ostream* os) { *os << c.name; }

class UnstartableDecoderTest : public DecoderJobFixture, public ::testing::WithParamInterface<SpawnCase> {};

TEST_P(UnstartableDecoderTest, SaysItDidNotStartAndWhy) {
  UseStandIn(test::SilentDecoder());
  const std::string decoder = program_.path;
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
  const std::unique_ptr<DecoderJob> job = Start();
  EXPECT_TRUE(job->Over());
  EXPECT_EQ(job->Outcome().end, DecoderEnd::NotStarted);
  EXPECT_EQ(job->Outcome().startError, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnstartableDecoderTest,
                         ::testing::Values(SpawnCase{"missing", Unstartable::Missing, ENOENT},
                                           SpawnCase{"not_executable", Unstartable::NotExecutable, EACCES},
                                           SpawnCase{"interpreter_missing", Unstartable::NoInterpreter, ENOENT}),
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
  test::WriteStandInDecoder(appDir, test::RecordingDecoder(records.File("arguments"), records.File("context")));
  const std::string source = root.File("original.cr2");
  test::WriteFileText(source, "raw bytes");
  // The job copies the source to the slot's raw name: the name the decoder itself is given.
  const DecoderSlot slot{rawDir, rawDir + c.rawName, ChangeExtension(rawDir + c.rawName, ".tiff")};
  const StopToken stop;
  DecoderOutcome outcome;
  {
    ScopedCurrentFolder inside(cwd.Path());
    setenv("ULVENAR_STAND_IN_PROBE", "inherited $HOME", 1);
    // Free: the recorder writes into the test's folder.
    DecoderJob job(DecoderProgram{appDir + "dcraw", DecoderConfinement::Unconfined, {}}, slot, source, kRunLimits,
                   stop);
    outcome = test::AwaitJob(job);
    unsetenv("ULVENAR_STAND_IN_PROBE");
  }
  EXPECT_EQ(outcome.end, DecoderEnd::Exited);
  EXPECT_EQ(outcome.tiff, DecoderTiff::None);  // the recorder writes no TIFF
  EXPECT_EQ(test::ReadFileBytes(slot.rawPath), test::ReadFileBytes(source));
  EXPECT_EQ(test::ReadRecordedArguments(records.File("arguments")),
            (std::vector<std::string>{appDir + "dcraw", "-T", slot.rawPath}));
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

// Where the kernel or a sandbox gives no process descriptor, a job offers
// none, and a wait that looks after short pauses still sees it end.
TEST_F(DecoderJobFixture, WithoutAProcessDescriptorTheEndIsStillSeen) {
  UseStandIn(test::CopyingDecoder(DecodedTiff(), 0));
  const test::ChildReport report = test::RunInChild([&](const test::ReportToParent& send) {
    if (const std::string why = test::FailSystemCallWith(SYS_pidfd_open, ENOSYS); !why.empty()) {
      send("stopped", why);
      return;
    }
    const std::unique_ptr<DecoderJob> job = Start();
    send("descriptor", std::to_string(job->Descriptor()));
    const DecoderOutcome& outcome = test::AwaitJob(*job);
    send("left", outcome.LeftATiff() ? "yes" : "no");
  });
  ASSERT_TRUE(report.EndedNormally()) << report.HowItEnded();
  ASSERT_EQ(report.Value("stopped"), "");
  EXPECT_EQ(report.Value("descriptor"), "-1");
  EXPECT_EQ(report.Value("left"), "yes");
}

TEST(StartChildProcessTest, ReportsWhyNothingStarted) {
  EXPECT_EQ(StartChildProcess({"/no/such/decoder", "-T", "x.cr2"}), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(StartChildProcess({}), -1);
}

}  // namespace
}  // namespace ulvenar
