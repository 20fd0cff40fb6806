// Whole runs under faults and hostile input: raw files that are cut short or
// are no raw files at all, decoders that crash, hang or hand back garbage or a
// picture no memory holds, an output folder that cannot be written, vanishes
// or fills up, and paths full of shell syntax. Each must end with the
// designed message, the window idle, no process and no temporary or partial
// file left, and an output of an earlier run exactly as it was.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "ConversionInChild.h"
#include "ConversionRun.h"
#include "FailingSystemCall.h"
#include "FormatNames.h"
#include "MemoryUse.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "RunMessages.h"
#include "ScopedEnvironment.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::ScopedCurrentFolder;

using namespace std::chrono_literals;
using test::DecoderFailure;
using test::OutputFailure;
using test::OverwriteQuestion;
using test::RecordingHost;
using test::Summary;
using test::TempDir;

using Bytes = std::vector<std::uint8_t>;

// What a run left behind once it was over (the private folder is looked at
// before the run object, which removes it, is gone).
struct RunOutcome {
  std::vector<std::string> leftInPrivateFolder;
  std::vector<test::ChildProcess> children;
};

RunOutcome RunConversion(RecordingHost& host, const std::string& appDir, DecoderSignature signature,
                         std::chrono::milliseconds decoderWait = kRunLimits.decoderWait, int slotCount = 0) {
  // Stand-ins are shell scripts that need the whole system; the bundled decoder keeps its sandbox.
  RunOptions options = test::StandInRunOptions(signature, decoderWait, slotCount);
  if (appDir == test::BundledDecoderFolder()) options.confinement = DecoderConfinement::Sandboxed;
  ConversionRun run(host, host, appDir, host.stop, options);
  run.ConvertButtonClick(host.Inputs());
  return {test::NamesInFolder(run.PrivateFolder()), test::ChildProcessesOf(getpid())};
}

// `slotCount` rows at once; 0: as many as the machine allows.
RunOutcome RunWithBundledDecoder(RecordingHost& host, int slotCount = 0) {
  return RunConversion(host, test::BundledDecoderFolder(), BundledDecoderSignature(), kRunLimits.decoderWait,
                       slotCount);
}

void ExpectEndedCleanly(const RecordingHost& host, const RunOutcome& outcome, const std::string& outputFolder) {
  EXPECT_TRUE(host.enabled) << "the window stays busy";
  EXPECT_EQ(outcome.leftInPrivateFolder, std::vector<std::string>{});
  EXPECT_EQ(outcome.children, std::vector<test::ChildProcess>{}) << "a decoder outlived the run";
  EXPECT_EQ(test::PartialOutputsBelow(outputFolder), std::vector<std::string>{});
}

// The calls of a one-row run that shows `failure` and no summary.
std::vector<std::string> FailedOneRowRun(const std::string& folder, const std::string& question,
                                         const std::string& sourceName, const std::string& failure) {
  return {"folder " + folder,
          "message " + question,
          "busy",
          "select 0",
          "progress Converting \"" + sourceName + "\"...",
          "message " + failure,
          "idle"};
}

// A window that, when first asked to wait, waits until a stand-in decoder has
// written its record: a decoder job looks at its bound only after that first
// wait, so a decoder that must hang past a short bound surely runs by then.
class RecordAwaitingHost : public RecordingHost {
 public:
  std::string record;  // empty: waits as any host does
  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override {
    if (!record.empty()) {
      test::AwaitRecordedIds(record, std::chrono::seconds(60));
      record.clear();
    }
    RecordingHost::WaitHandlingEvents(descriptors, pause);
  }
};

class RunFaultsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(RawFolder());
    std::filesystem::create_directories(OutFolder());
    host.folderText = OutFolder();
  }
  std::string RawFolder() const { return work.File("raw"); }
  std::string OutFolder() const { return work.File("out"); }
  std::string Out(const std::string& name) const { return OutFolder() + "/" + name; }

  // An output an earlier run left where this run writes; the run must ask.
  void PlaceEarlierOutput(const std::string& name) {
    test::WriteFileText(Out(name), test::kEarlierOutput);
    host.answers.push_back(MessageAnswer::Yes);
  }

  std::string AddRawFixture(const std::string& name, int width, int height, std::uint32_t seed) {
    const std::string path = RawFolder() + "/" + name;
    test::WriteRawFixture(path, test::PhotoLikeScene(width, height, seed));
    host.rows.push_back(path);
    return path;
  }

  TempDir work;
  RecordAwaitingHost host;
};

// ---------------------------------------------------------------------------
// Raw files the bundled decoder cannot read.

std::uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8); }
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
void Put32(Bytes& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// One decodable raw file in two byte layouts. libtiff writes the pixel data
// first and the directory last, so any cut loses the directory; the second
// layout moves the directory to the front, so that a cut can damage only the
// pixel data.
struct RawLayouts {
  Bytes directoryLast;
  std::size_t directoryOffset = 0;  // in directoryLast
  Bytes directoryFirst;
  std::size_t pixelOffset = 0;  // in directoryFirst
  std::size_t pixelBytes = 0;
};

RawLayouts MakeRawLayouts(const std::string& scratchPath) {
  test::WriteRawFixture(scratchPath, test::PhotoLikeScene(48, 40, 11));
  RawLayouts raw;
  raw.directoryLast = test::ReadFileBytes(scratchPath);
  const Bytes& file = raw.directoryLast;
  if (Get16(file, 0) != 0x4949 || Get16(file, 2) != 42) throw std::runtime_error("not a little-endian classic TIFF");
  const std::uint32_t directory = Get32(file, 4);
  raw.directoryOffset = directory;
  raw.pixelBytes = directory - 8;

  // New order: header, the directory with the values it points to, the pixels.
  Bytes block(file.begin() + directory, file.end());
  const std::size_t blockMovesDown = directory - 8;
  raw.pixelOffset = 8 + block.size();
  static const std::map<std::uint16_t, std::uint32_t> kTypeBytes = {{1, 1}, {2, 1}, {3, 2}, {4, 4},  {5, 8},  {6, 1},
                                                                    {7, 1}, {8, 2}, {9, 4}, {10, 8}, {11, 4}, {12, 8}};
  const std::uint16_t entries = Get16(block, 0);
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::size_t entry = 2 + 12 * std::size_t{i};
    const std::uint16_t tag = Get16(block, entry);
    const std::uint32_t count = Get32(block, entry + 4);
    const std::uint32_t value = Get32(block, entry + 8);
    if (tag == 273) {  // StripOffsets
      if (count != 1) throw std::runtime_error("the fixture has more than one strip");
      Put32(block, entry + 8, static_cast<std::uint32_t>(value + block.size()));
    } else if (count * kTypeBytes.at(Get16(block, entry + 2)) > 4) {
      Put32(block, entry + 8, static_cast<std::uint32_t>(value - blockMovesDown));
    }
  }
  raw.directoryFirst = Bytes(file.begin(), file.begin() + 4);
  raw.directoryFirst.insert(raw.directoryFirst.end(), {8, 0, 0, 0});
  raw.directoryFirst.insert(raw.directoryFirst.end(), block.begin(), block.end());
  raw.directoryFirst.insert(raw.directoryFirst.end(), file.begin() + 8, file.begin() + directory);
  return raw;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

struct MalformedCase {
  const char* name;
  // Puts the source into `rawFolder` (or names one elsewhere) and returns its path.
  std::string (*make)(const std::string& rawFolder, const RawLayouts& raw);
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

std::string WriteSource(const std::string& rawFolder, const Bytes& bytes) {
  const std::string path = rawFolder + "/IMG_0001.CR2";
  test::WriteFileBytes(path, bytes);
  return path;
}

std::string BadSample(const char* name) { return std::string(ULVENAR_BAD_SAMPLES_DIR) + "/" + name; }

class MalformedRawTest : public RunFaultsFixture, public ::testing::WithParamInterface<MalformedCase> {};

TEST_F(RunFaultsFixture, TheUncutRawFixtureDecodesInBothLayouts) {
  const RawLayouts raw = MakeRawLayouts(work.File("scratch.cr2"));
  test::WriteFileBytes(work.File("last.cr2"), raw.directoryLast);
  test::WriteFileBytes(work.File("first.cr2"), raw.directoryFirst);
  const Bytes decoded = test::DecodeAlone(work.File("last.cr2"));
  EXPECT_GT(decoded.size(), 48u * 40u * 3u);
  EXPECT_EQ(test::DecodeAlone(work.File("first.cr2")), decoded);
}

TEST_P(MalformedRawTest, EndsWithTheDecodersMessageAndTheEarlierOutputIntact) {
  const RawLayouts raw = MakeRawLayouts(work.File("scratch.cr2"));
  const std::string source = GetParam().make(RawFolder(), raw);
  // A missing input would end the same way: it must be there.
  ASSERT_TRUE(test::PathExists(source)) << source;
  host.rows = {source};
  const std::string name = std::filesystem::path(source).filename().string();
  const std::string output = std::filesystem::path(name).replace_extension(".jpg").string();
  PlaceEarlierOutput(output);

  const RunOutcome outcome = RunWithBundledDecoder(host);

  EXPECT_EQ(host.calls, FailedOneRowRun(OutFolder(), OverwriteQuestion(Out(output)), name, DecoderFailure(source)));
  EXPECT_EQ(test::ReadFileBytes(Out(output)), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{output});
  EXPECT_TRUE(host.opened.empty());
  ExpectEndedCleanly(host, outcome, OutFolder());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedRawTest,
    ::testing::Values(
        MalformedCase{
            "cut_inside_the_header",
            [](const std::string& f, const RawLayouts& raw) { return WriteSource(f, Prefix(raw.directoryLast, 5)); }},
        MalformedCase{"cut_inside_the_directory",
                      [](const std::string& f, const RawLayouts& raw) {
                        return WriteSource(f, Prefix(raw.directoryLast, raw.directoryOffset + 2 + 12 * 6 + 5));
                      }},
        MalformedCase{"cut_inside_the_pixels_before_the_directory",
                      [](const std::string& f, const RawLayouts& raw) {
                        return WriteSource(f, Prefix(raw.directoryLast, 8 + raw.pixelBytes / 2));
                      }},
        MalformedCase{"directory_first_cut_inside_the_pixels",
                      [](const std::string& f, const RawLayouts& raw) {
                        return WriteSource(f, Prefix(raw.directoryFirst, raw.pixelOffset + raw.pixelBytes / 2));
                      }},
        MalformedCase{"directory_first_one_byte_short",
                      [](const std::string& f, const RawLayouts& raw) {
                        return WriteSource(f, Prefix(raw.directoryFirst, raw.directoryFirst.size() - 1));
                      }},
        MalformedCase{"zero_bytes", [](const std::string& f, const RawLayouts&) { return WriteSource(f, {}); }},
        MalformedCase{"folder_named_like_a_raw_file",
                      [](const std::string& f, const RawLayouts&) {
                        const std::string path = f + "/IMG_0001.CR2";
                        std::filesystem::create_directories(path + "/inside");
                        return path;
                      }},
        MalformedCase{"text_file_renamed_cr2",
                      [](const std::string& f, const RawLayouts&) {
                        return WriteSource(f, test::TextBytes("Holiday photos, to be sorted.\nIMG_0001 to IMG_0040\n"));
                      }},
        MalformedCase{
            "bad_sample_metadata_only_cr2",
            [](const std::string&, const RawLayouts&) { return BadSample("exiftool__t_images_CanonRaw.cr2"); }},
        MalformedCase{
            "bad_sample_fuzzer_find_crw",
            [](const std::string&, const RawLayouts&) { return BadSample("exiv2__issue_ghsa_mv9g_fxh2_m49m.crw"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a regular file can be added to the list, but its name may be taken
// over by anything before Convert is pressed. A FIFO would hold the run (and
// the window) in the copy before any decoder bound applies, and /dev/zero
// would be copied until the disk is full. The child that runs such a source
// gets an alarm and a 1 MiB file-size limit that kills it when passed.
struct SpecialFileCase {
  const char* name;
  void (*make)(const std::string& path);
};

void PrintTo(const SpecialFileCase& c, std::ostream* os) { *os << c.name; }

class SpecialFileTest : public RunFaultsFixture, public ::testing::WithParamInterface<SpecialFileCase> {};

TEST_P(SpecialFileTest, EndsLikeAnUnreadableRawAtOnce) {
  const std::string source = RawFolder() + "/IMG_0001.CR2";
  GetParam().make(source);
  host.rows = {source};
  PlaceEarlierOutput("IMG_0001.jpg");

  const test::ChildReport child = test::RunConversionInChild(
      host, test::BundledDecoderFolder(), BundledDecoderSignature(), [](const test::ReportToParent&) {
        alarm(10);
        const rlimit oneMebibyte{1 << 20, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &oneMebibyte);
        signal(SIGXFSZ, SIG_DFL);
      });

  ASSERT_TRUE(child.EndedNormally()) << "the run " << child.HowItEnded();
  EXPECT_EQ(child.Values("message"),
            (std::vector<std::string>{OverwriteQuestion(Out("IMG_0001.jpg")), DecoderFailure(source)}));
  EXPECT_EQ(child.Value("state"), "idle");
  EXPECT_EQ(child.Value("left"), "0");
  EXPECT_EQ(test::ReadFileBytes(Out("IMG_0001.jpg")), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{"IMG_0001.jpg"});
}

INSTANTIATE_TEST_SUITE_P(Sources, SpecialFileTest,
                         ::testing::Values(SpecialFileCase{"fifo",
                                                           [](const std::string& path) {
                                                             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                                           }},
                                           SpecialFileCase{"link_to_dev_zero",
                                                           [](const std::string& path) {
                                                             ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
                                                           }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Decoders that misbehave, run by the whole conversion.

class StandInFixture : public RunFaultsFixture {
 protected:
  void SetUp() override {
    RunFaultsFixture::SetUp();
    a = RawFolder() + "/a.cr2";
    b = RawFolder() + "/b.cr2";
    test::WriteFileText(a, "raw a");
    test::WriteFileText(b, "raw b");
  }
  RunOutcome RunStandIn(const std::string& body, std::chrono::milliseconds timeout = 60s) {
    const DecoderSignature signature = test::WriteStandInDecoder(appDir.Path(), body);
    return RunConversion(host, appDir.Path() + "/", signature, timeout);
  }

  TempDir appDir;
  std::string a;
  std::string b;
};

struct DecoderFaultCase {
  const char* name;
  std::string (*body)(const std::string& recordFile, const std::string& decodedTiff);
  bool hangs;  // records its group, then runs past the run's wait for it
};

void PrintTo(const DecoderFaultCase& c, std::ostream* os) { *os << c.name; }

class DecoderFaultTest : public StandInFixture, public ::testing::WithParamInterface<DecoderFaultCase> {};

TEST_P(DecoderFaultTest, StopsTheRunWithTheDecodersMessageAndLeavesNothingRunning) {
  const std::string record = work.File("record");
  const std::string decoded = work.File("decoded.tiff");
  test::WriteRgbTiff(decoded, test::RgbImage::RedOnBlue(7, 5));
  host.rows = {a, b};
  PlaceEarlierOutput("a.jpg");

  // A hanging decoder is given the shortest wait there is; the host holds the
  // run until the decoder runs, so the bound is met by a running decoder.
  if (GetParam().hangs) host.record = record;
  const RunOutcome outcome = RunStandIn(GetParam().body(record, decoded), GetParam().hangs ? 1ms : 60s);

  // The second row is never reached and no summary follows.
  EXPECT_EQ(host.calls, FailedOneRowRun(OutFolder(), OverwriteQuestion(Out("a.jpg")), "a.cr2", DecoderFailure(a)));
  EXPECT_EQ(test::ReadFileBytes(Out("a.jpg")), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{"a.jpg"});
  ExpectEndedCleanly(host, outcome, OutFolder());
  if (GetParam().hangs) {
    const auto ids = test::ReadRecordedIds(record);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(test::RunningProcessesInGroupAfter(ids[1], 60s), std::vector<pid_t>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, DecoderFaultTest,
    ::testing::Values(
        DecoderFaultCase{"crashes", [](const std::string&, const std::string&) { return test::CrashingDecoder(); },
                         false},
        DecoderFaultCase{"hangs_past_the_bound",
                         [](const std::string& record, const std::string&) { return test::HangingDecoder(record); },
                         true},
        DecoderFaultCase{
            "hangs_past_the_bound_after_writing_its_tiff",
            [](const std::string& record, const std::string& decoded) { return test::HangingDecoder(record, decoded); },
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// A decoder that leaves something other than a picture: whatever the format,
// the writer fails, the row is reported and the earlier output stays.
struct GarbageCase {
  const char* name;
  const char* format;  // its short name
  const char* outputName;
  void (*write)(const std::string& path);
};

void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }

void WriteHeaderWithoutDirectory(const std::string& path) { test::WriteFileBytes(path, {'I', 'I', 42, 0, 8, 0, 0, 0}); }

// A directory of zero entries, so no width, height or pixels.
void WriteDirectoryWithNoEntries(const std::string& path) {
  test::WriteFileBytes(path, {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

class GarbageTiffTest : public StandInFixture, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageTiffTest, TheWriterFailsAndTheEarlierOutputStays) {
  const std::string garbage = work.File("garbage.tiff");
  GetParam().write(garbage);
  host.rows = {a};
  host.formatIndex = test::FormatIndexNamed(GetParam().format);
  PlaceEarlierOutput(GetParam().outputName);

  const RunOutcome outcome = RunStandIn(test::CopyingDecoder(garbage));

  EXPECT_EQ(host.calls,
            FailedOneRowRun(OutFolder(), OverwriteQuestion(Out(GetParam().outputName)), "a.cr2", OutputFailure(a)));
  EXPECT_EQ(test::ReadFileBytes(Out(GetParam().outputName)), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{GetParam().outputName});
  ExpectEndedCleanly(host, outcome, OutFolder());
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, GarbageTiffTest,
    ::testing::Values(
        GarbageCase{"text_as_jpeg", "jpeg", "a.jpg",
                    [](const std::string& p) { test::WriteFileText(p, "dcraw: cannot decode this file\n"); }},
        GarbageCase{"header_without_directory_as_gif", "gif", "a.gif", WriteHeaderWithoutDirectory},
        GarbageCase{"directory_with_no_entries_as_bmp32", "bmp32", "a.bmp", WriteDirectoryWithNoEntries},
        GarbageCase{"noise_as_png", "png", "a.png",
                    [](const std::string& p) { test::WriteFileBytes(p, test::RgbImage::Noise(64, 64, 5).rgb); }},
        GarbageCase{"pixels_missing_as_bmp24", "bmp24", "a.bmp",
                    [](const std::string& p) { test::WriteFileBytes(p, test::RgbTiffDirectoryBytes(61, 45)); }},
        GarbageCase{"bigtiff_as_bmp8", "bmp8", "a.bmp",
                    [](const std::string& p) {
                      test::TiffSamples picture;
                      picture.width = 4;
                      picture.height = 2;
                      picture.bigTiff = true;
                      picture.rows.assign(8, 128);
                      test::WriteTiff(p, picture);
                    }},
        GarbageCase{"big_endian_header_then_noise_as_bmp4", "bmp4", "a.bmp",
                    [](const std::string& p) {
                      Bytes bytes = {'M', 'M', 0, 42, 0, 0, 0, 8};
                      const Bytes noise = test::RgbImage::Noise(16, 16, 9).rgb;
                      bytes.insert(bytes.end(), noise.begin(), noise.end());
                      test::WriteFileBytes(p, bytes);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A decoder TIFF that claims a picture of gigabytes in a file of a few bytes
// or a megabyte. Such a run must end as any unreadable picture does, without
// reaching for the memory the claim would need.
//
// The run goes on in a child process that reports through a pipe, watched by
// a thread that ends the child once its resident memory has grown by 1 GiB:
// a loader that fills such a picture must fail this test, not the machine.

struct HugeCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t rowsPerStrip;
  std::uint32_t stripBytes;    // what each strip's byte count claims
  std::uint32_t presentBytes;  // pixel bytes actually in the file
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

class HugeTiffTest : public StandInFixture, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(HugeTiffTest, FailsAsAnUnreadablePictureWithoutTheMemory) {
  const HugeCase& c = GetParam();
  const std::string huge = work.File("huge.tiff");
  test::WriteFileBytes(huge,
                       test::RgbTiffDirectoryBytes(c.width, c.height, {c.rowsPerStrip, c.stripBytes, c.presentBytes}));
  const DecoderSignature signature = test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(huge));
  host.rows = {a};
  const std::uint64_t pictureMiB = (std::uint64_t{c.width} * c.height * 4) >> 20;

  const test::ChildReport child = test::RunConversionInChild(
      host, appDir.Path() + "/", signature,
      [](const test::ReportToParent& report) { test::StartMemoryWatchdog(std::uint64_t{1} << 30, report); });

  ASSERT_TRUE(child.EndedNormally()) << "the run of a " << pictureMiB << " MiB picture was " << child.HowItEnded();
  EXPECT_LT(std::stol(child.Value("grew")), 256 * 1024)
      << "kB of peak resident memory for a picture of " << pictureMiB << " MiB";
  EXPECT_EQ(child.Values("message"), std::vector<std::string>{OutputFailure(a)});
  EXPECT_EQ(child.Value("state"), "idle");
  EXPECT_EQ(child.Value("children"), "0");
  EXPECT_EQ(child.Value("left"), "0");
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Pictures, HugeTiffTest,
                         ::testing::Values(HugeCase{"w100000_h100000_three_pixel_bytes", 100000, 100000, 100000, 3, 3},
                                           HugeCase{"w60000_h60000_three_pixel_bytes", 60000, 60000, 60000, 3, 3},
                                           HugeCase{"w60000_h60000_one_strip_of_which_one_megabyte_is_there", 60000,
                                                    60000, 60000, 0xFFFFFFF0u, 1u << 20},
                                           HugeCase{"w60000_h60000_a_strip_per_row_only_the_first_there", 60000, 60000,
                                                    1, 60000 * 3, 60000 * 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offsets of strips claimed 10 GB deep must not wrap back into the file, or
// the strip-per-row picture above would find pixel bytes where none should be.
TEST(ClaimedStripsTest, StripsAfterTheFirstStartAtTheEndOfTheFileOrBeyond) {
  TempDir dir;
  const Bytes bytes = test::RgbTiffDirectoryBytes(60000, 60000, {1, 60000 * 3, 60000 * 3});
  test::WriteFileBytes(dir.File("claimed.tiff"), bytes);
  const std::vector<test::StripExtent> strips = test::StripExtents(dir.File("claimed.tiff"));
  ASSERT_EQ(strips.size(), 60000u);
  EXPECT_EQ(strips[0].offset + strips[0].bytes, bytes.size());
  std::vector<std::uint32_t> inside;
  for (std::uint32_t s = 1; s < strips.size(); ++s)
    if (strips[s].offset < bytes.size()) inside.push_back(s);
  EXPECT_EQ(inside, std::vector<std::uint32_t>{}) << "strips that start inside the file";
  EXPECT_EQ(strips[1].offset, bytes.size());
}

// ---------------------------------------------------------------------------
// The output folder fails: it cannot be written, it goes away in the middle
// of the run, or the disk fills up.

// Root passes every mode-bit check through CAP_DAC_OVERRIDE, so a folder of
// mode 0500 stops nobody in a root container. Taking the capability out of
// this thread's effective set makes the mode bits count for root as for anyone
// else; the permitted set keeps it, so it comes back afterwards. Without the
// capability in the first place this changes nothing.
class ScopedModeBitsApplyToRoot {
 public:
  ScopedModeBitsApplyToRoot() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
    changed_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~ScopedModeBitsApplyToRoot() {
    if (changed_) syscall(SYS_capset, &header_, saved_);
  }
  ScopedModeBitsApplyToRoot(const ScopedModeBitsApplyToRoot&) = delete;
  ScopedModeBitsApplyToRoot& operator=(const ScopedModeBitsApplyToRoot&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

bool CanCreateFileIn(const std::string& folder) {
  const std::string probe = folder + "/probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

struct UnwritableCase {
  const char* name;
  const char* format;  // its short name
  const char* outputName;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableFolderTest : public RunFaultsFixture, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableFolderTest, ReportsTheRowAndLeavesTheEarlierOutput) {
  const std::string source = AddRawFixture("IMG_0001.CR2", 48, 40, 3);
  PlaceEarlierOutput(GetParam().outputName);
  host.formatIndex = test::FormatIndexNamed(GetParam().format);
  ASSERT_EQ(chmod(OutFolder().c_str(), 0500), 0);
  RunOutcome outcome;
  {
    ScopedModeBitsApplyToRoot modeBitsCount;
    if (CanCreateFileIn(OutFolder())) GTEST_SKIP() << "mode 0500 does not stop this process from writing";
    outcome = RunWithBundledDecoder(host);
  }
  ASSERT_EQ(chmod(OutFolder().c_str(), 0700), 0);

  EXPECT_EQ(host.calls, FailedOneRowRun(OutFolder(), OverwriteQuestion(Out(GetParam().outputName)), "IMG_0001.CR2",
                                        OutputFailure(source)));
  EXPECT_EQ(test::ReadFileBytes(Out(GetParam().outputName)), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{GetParam().outputName});
  ExpectEndedCleanly(host, outcome, OutFolder());
}

INSTANTIATE_TEST_SUITE_P(Formats, UnwritableFolderTest,
                         ::testing::Values(UnwritableCase{"writer", "jpeg", "IMG_0001.jpg"},
                                           UnwritableCase{"tiff_copy", "tiff", "IMG_0001.tiff"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that does something to the output folder as the second row begins.
// The run works on one row at a time there, so that nothing of the second row
// (its decoder, its writer's temporary file in that folder) has started yet:
// the fault lands at a point the run has reached, never racing its threads.
class FolderFaultHost : public RecordingHost {
 public:
  std::function<void()> atSecondRow;
  void ShowProgress(const std::string& text) override {
    RecordingHost::ShowProgress(text);
    if (++rowsBegun_ == 2 && atSecondRow) atSecondRow();
  }

 private:
  int rowsBegun_ = 0;
};

enum class FolderFault { Removed, RenamedAway, ReplacedByAFile };

struct FolderGoneCase {
  const char* name;
  FolderFault fault;
  const char* format;  // its short name
  const char* extension;
};

void PrintTo(const FolderGoneCase& c, std::ostream* os) { *os << c.name; }

class FolderGoneTest : public ::testing::TestWithParam<FolderGoneCase> {};

TEST_P(FolderGoneTest, TheLaterRowFailsAndTheFirstOutputIsKept) {
  const FolderGoneCase& c = GetParam();
  TempDir work;
  const std::string out = work.File("out");
  const std::string moved = work.File("moved");
  std::filesystem::create_directories(out);
  FolderFaultHost host;
  host.folderText = out;
  host.formatIndex = test::FormatIndexNamed(c.format);
  for (const char* name : {"a", "b"}) {
    host.rows.push_back(work.File(std::string(name) + ".cr2"));
    test::WriteRawFixture(host.rows.back(), test::PhotoLikeScene(48, 40, name[0]));
  }
  const std::string first = out + "/a" + c.extension;
  Bytes firstAsWritten;
  host.atSecondRow = [&] {
    firstAsWritten = test::ReadFileBytes(first);
    switch (c.fault) {
      case FolderFault::Removed: std::filesystem::remove_all(out); break;
      case FolderFault::RenamedAway: std::filesystem::rename(out, moved); break;
      case FolderFault::ReplacedByAFile:
        std::filesystem::remove_all(out);
        test::WriteFileText(out, "a file where the folder was");
        break;
    }
  };

  const RunOutcome outcome = RunWithBundledDecoder(host, 1);

  EXPECT_EQ(host.messages, (std::vector<std::string>{OutputFailure(host.rows[1]), Summary(1)}));
  EXPECT_EQ(host.opened, std::vector<std::string>{first});
  ASSERT_FALSE(firstAsWritten.empty());
  switch (c.fault) {
    case FolderFault::Removed: EXPECT_FALSE(test::PathExists(out)) << "the folder came back"; break;
    case FolderFault::RenamedAway:
      EXPECT_EQ(test::ListFolder(moved), std::vector<std::string>{std::string("a") + c.extension});
      EXPECT_EQ(test::ReadFileBytes(moved + "/a" + c.extension), firstAsWritten);
      EXPECT_FALSE(test::PathExists(out)) << "the folder came back";
      break;
    case FolderFault::ReplacedByAFile:
      EXPECT_EQ(test::ReadFileBytes(out), test::TextBytes("a file where the folder was"));
      break;
  }
  ExpectEndedCleanly(host, outcome, work.Path());
}

INSTANTIATE_TEST_SUITE_P(Faults, FolderGoneTest,
                         ::testing::Values(FolderGoneCase{"removed", FolderFault::Removed, "jpeg", ".jpg"},
                                           FolderGoneCase{"renamed_away", FolderFault::RenamedAway, "tiff", ".tiff"},
                                           FolderGoneCase{"replaced_by_a_file", FolderFault::ReplacedByAFile, "png",
                                                          ".png"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder sync after the rename fails (every fsync answers EIO, in a
// child): the new photo is already in place, complete and its data synced, so
// the row counts as converted and the earlier output is not mourned as kept.
TEST_F(RunFaultsFixture, FolderSyncFailingAfterTheRenameStillCountsTheRow) {
  const std::string source = AddRawFixture("IMG_0001.CR2", 48, 40, 3);
  host.formatIndex = test::FormatIndexNamed("png");
  PlaceEarlierOutput("IMG_0001.png");

  const test::ChildReport child = test::RunConversionInChild(
      host, test::BundledDecoderFolder(), BundledDecoderSignature(), [](const test::ReportToParent& report) {
        if (const std::string why = test::FailSystemCallWith(SYS_fsync, EIO); !why.empty()) {
          report("stopped", why);
          _exit(3);
        }
        const int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        report("fsync", fsync(folder) == 0 ? "synced" : std::strerror(errno));
        close(folder);
      });

  ASSERT_TRUE(child.EndedNormally()) << "the run " << child.HowItEnded();
  ASSERT_EQ(child.Value("fsync"), std::strerror(EIO)) << "the fault is not in force in the run's process";
  EXPECT_EQ(child.Values("message"), (std::vector<std::string>{OverwriteQuestion(Out("IMG_0001.png")), Summary(1)}));
  EXPECT_EQ(child.Value("state"), "idle");
  EXPECT_EQ(child.Value("children"), "0");
  EXPECT_EQ(child.Value("left"), "0");
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{"IMG_0001.png"});
  // PNG keeps every pixel: the output is what the decoder alone makes of the raw file.
  test::WriteFileBytes(work.File("alone.tiff"), test::DecodeAlone(source));
  const test::RgbPixels decoded = test::ReadWithImageMagick(work.File("alone.tiff"));
  ASSERT_EQ(decoded.width, 48);
  EXPECT_EQ(test::ReadWithImageMagick(Out("IMG_0001.png")), decoded);
}

TEST_F(RunFaultsFixture, FullDiskFailsTheRowThatDoesNotFitAndTheRunGoesOn) {
  // A 32-bit BMP needs 4 bytes a pixel, the decoder's TIFF 3: a limit between
  // the two lets the decoder write and stops the writer of the large picture,
  // while the small picture's BMP still fits.
  const std::string large = AddRawFixture("large.cr2", 200, 60, 21);
  AddRawFixture("small.cr2", 24, 22, 22);
  host.formatIndex = test::FormatIndexNamed("bmp32");
  PlaceEarlierOutput("large.bmp");
  const std::size_t decoderTiffBytes = test::DecodeAlone(large).size();
  const std::size_t bmpBytes = 54 + 200 * 60 * 4;
  ASSERT_GT(decoderTiffBytes, 0u);
  ASSERT_LT(decoderTiffBytes + 4096, bmpBytes);

  RunOutcome outcome;
  {
    test::ScopedFileSizeLimit fullDisk(decoderTiffBytes + 4096);
    outcome = RunWithBundledDecoder(host);
  }

  EXPECT_EQ(host.messages,
            (std::vector<std::string>{OverwriteQuestion(Out("large.bmp")), OutputFailure(large), Summary(1)}));
  EXPECT_EQ(test::ReadFileBytes(Out("large.bmp")), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), (std::vector<std::string>{"large.bmp", "small.bmp"}));
  EXPECT_EQ(test::ReadFileBytes(Out("small.bmp")).size(), 54u + 24 * 22 * 4);
  EXPECT_EQ(host.opened, std::vector<std::string>{Out("small.bmp")});
  ExpectEndedCleanly(host, outcome, OutFolder());
}

// A disk too full for the decoder's TIFF: the decoder is killed mid-write by
// SIGXFSZ. Its cut TIFF must never become an output, and an earlier output of
// the same name stays as it was. The verdict comes before any format's writer,
// so one format stands for all.
TEST_F(RunFaultsFixture, ADecoderCutShortByAFullDiskStopsTheRunWithItsMessage) {
  const std::string raw = AddRawFixture("IMG_0001.cr2", 517, 389, 31);
  PlaceEarlierOutput("IMG_0001.jpg");
  const std::uint64_t rawBytes = test::ReadFileBytes(raw).size();
  const std::uint64_t tiffBytes = test::DecodeAlone(raw).size();
  // Room for the raw file's copy, not for the decoder's TIFF.
  const std::uint64_t limit = rawBytes + 64 * 1024;
  ASSERT_LT(limit, tiffBytes);

  RunOutcome outcome;
  {
    test::ScopedFileSizeLimit fullDisk(limit);
    outcome = RunWithBundledDecoder(host);
  }

  EXPECT_EQ(host.messages, (std::vector<std::string>{OverwriteQuestion(Out("IMG_0001.jpg")), DecoderFailure(raw)}));
  EXPECT_EQ(test::ReadFileBytes(Out("IMG_0001.jpg")), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{"IMG_0001.jpg"});
  EXPECT_TRUE(host.opened.empty());
  ExpectEndedCleanly(host, outcome, OutFolder());
}

// ---------------------------------------------------------------------------
// Paths that a shell would take apart, through the bundled decoder: the
// source's folder and name, the output folder, and the temporary folder whose
// path the decoder itself is given.

struct HostileCase {
  const char* name;
  std::string sourceFolder;
  std::string sourceName;
  std::string outputFolder;
  std::string temporaryFolder;
  std::string outputName;  // the source name with ".tiff" for its extension
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> MarkersBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    if (it->path().filename().string().rfind("marker", 0) == 0) found.push_back(it->path().string());
  return found;
}

class HostilePathTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePathTest, ConvertsAndRunsNothingElse) {
  const HostileCase& c = GetParam();
  TempDir work, cwd;
  const std::string sourceFolder = work.File(c.sourceFolder);
  const std::string outputFolder = work.File(c.outputFolder);
  const std::string temporaryFolder = work.File(c.temporaryFolder);
  for (const auto& folder : {sourceFolder, outputFolder, temporaryFolder}) std::filesystem::create_directories(folder);
  const std::string source = sourceFolder + "/" + c.sourceName;
  test::WriteRawFixture(source, test::PhotoLikeScene(40, 30, 77));
  const Bytes expected = test::DecodeAlone(source);
  ASSERT_FALSE(expected.empty());

  RecordingHost host;
  host.rows = {source};
  host.folderText = outputFolder;
  host.formatIndex = test::FormatIndexNamed("tiff");
  RunOutcome outcome;
  {
    ScopedCurrentFolder inside(cwd.Path());
    test::ScopedEnvironment temporary("TMPDIR", temporaryFolder);
    outcome = RunWithBundledDecoder(host);
  }

  const std::string output = outputFolder + "/" + c.outputName;
  EXPECT_EQ(host.messages, std::vector<std::string>{Summary(1)});
  EXPECT_EQ(host.opened, std::vector<std::string>{output});
  EXPECT_EQ(test::ListFolder(outputFolder), std::vector<std::string>{c.outputName});
  EXPECT_EQ(test::PathExists(output) ? test::ReadFileBytes(output) : Bytes{}, expected);
  EXPECT_EQ(test::ListFolder(temporaryFolder), std::vector<std::string>{}) << "the private folder stayed";
  // Had a shell seen any of these paths, a command substitution would have left a marker.
  EXPECT_EQ(MarkersBelow(work.Path()), std::vector<std::string>{});
  EXPECT_EQ(test::ListFolder(cwd.Path()), std::vector<std::string>{});
  ExpectEndedCleanly(host, outcome, outputFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostilePathTest,
    ::testing::Values(
        HostileCase{"spaces_and_quotes", "My \"Raw\" 'Files'", "IMG 0001 \"copy\" 'b'.CR2", "Out \"put\" 'x'",
                    "temp 'x' \"y\"", "IMG 0001 \"copy\" 'b'.tiff"},
        HostileCase{"command_substitution", "$(touch marker-1)",
                    "$(touch marker-2) `touch marker-3`;touch marker-4.cr2", "$(touch marker-5)|touch marker-6",
                    "`touch marker-7`&touch marker-8", "$(touch marker-2) `touch marker-3`;touch marker-4.tiff"},
        HostileCase{"backslashes", "back\\slash\\", "C:\\raw\\IMG_0001.CR2", "D:\\out\\", "\\\\tmp\\",
                    "C:\\raw\\IMG_0001.tiff"},
        HostileCase{"leading_dashes", "-rf", "-T -c --help.cr2", "--", "-v", "-T -c --help.tiff"},
        HostileCase{"newlines", "line\nbreak", "new\nline.cr2", "out\nput", "temp\nfolder", "new\nline.tiff"},
        HostileCase{"non_ascii_letters", "Bilder Ärger 写真", "ünï ñ ß 写真.cr2", "Ålesund ø", "временный",
                    "ünï ñ ß 写真.tiff"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
