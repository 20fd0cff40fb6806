// Each row's writer is a process of its own (ulvenar-writer), confined
// before it reads the decoder's TIFF; the run's own process reads no byte of
// that TIFF. Watched from outside: which process opens the TIFF (strace), how
// the writer is confined while it reads (its /proc status), and what one
// writer's crash costs (its row alone).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConversionRun.h"
#include "FormatNames.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "RunMessages.h"
#include "Sha256.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::RgbImage;
using test::TempDir;

// The writer programs running as children of this process, by process id.
std::vector<pid_t> RunningWriters() {
  std::vector<pid_t> writers;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid() || state == "Z") continue;
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ignored).string();
    if (exe.size() >= 15 && exe.compare(exe.size() - 15, 15, "/ulvenar-writer") == 0)
      writers.push_back(std::stoi(name));
  }
  return writers;
}

// One line of /proc/PID/status ("Seccomp:\t2" gives "2"); empty when gone.
std::string StatusField(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return {};
}

// How far the writer has read its TIFF (descriptor 3); -1 when gone.
long long TiffReadPosition(pid_t pid) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/3");
  std::string key;
  long long position = -1;
  if (info >> key >> position && key == "pos:") return position;
  return -1;
}

// A picture in a layout other than the decoder's, which libtiff's codecs
// decode: LZW-compressed strips, or tiles.
struct ForeignLayout {
  const char* name;
  void (*write)(const std::string& path, const RgbImage& picture);
};

void PrintTo(const ForeignLayout& c, std::ostream* os) { *os << c.name; }

void WriteLzwStrips(const std::string& path, const RgbImage& picture) {
  test::WriteRgbTiff(path, picture, {.compression = 5 /* COMPRESSION_LZW */, .rowsPerStrip = 16});
}

void WriteTiles(const std::string& path, const RgbImage& picture) {
  test::WriteTiff(path, {.width = picture.width,
                         .height = picture.height,
                         .samplesPerPixel = 3,
                         .photometric = 2 /* PHOTOMETRIC_RGB */,
                         .tileSize = 64,
                         .rows = picture.rgb});
}

const ForeignLayout kForeignLayouts[] = {{"lzw_strips", WriteLzwStrips}, {"tiles", WriteTiles}};

class ForeignTiffTest : public ::testing::TestWithParam<ForeignLayout> {};

// Watched by strace from the run's start: the slot's TIFF is opened by the
// decoder (writing it) and by the writer program (reading it), never by the
// run's own process; and the picture comes out as the TIFF holds it.
TEST_P(ForeignTiffTest, IsOpenedOnlyByTheWriterProgram) {
  TempDir work, appDir;
  const RgbImage picture = RgbImage::Noise(131, 97, 3);
  GetParam().write(work.File("foreign.tiff"), picture);
  test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(work.File("foreign.tiff")));
  test::WriteFileText(work.File("IMG_0001.CR2"), "raw");
  std::filesystem::create_directories(work.File("out"));
  const std::string log = work.File("strace.log");
  const test::ToolRun run = test::RunTool({"strace", "-f", "-qq", "-e", "trace=openat,open,execve", "-o", log,
                                           ULVENAR_BIN_DIR "/ulvenar-stand-in-conversion", appDir.Path(), "png",
                                           work.File("out"), work.File("IMG_0001.CR2")});
  ASSERT_EQ(run.exitStatus, 0) << "strace or the run failed";
  EXPECT_EQ(std::string(run.output.begin(), run.output.end()),
            "Information Ok: Successfully convert 1 file(s).\ndone\n");
  const test::RgbPixels written = test::ReadWithImageMagick(work.File("out/IMG_0001.png"));
  EXPECT_EQ(written, (test::RgbPixels{picture.width, picture.height, picture.rgb}));

  std::ifstream trace(log);
  const std::regex line(R"(^(\d+) +(\w+)\((.*)$)");
  const std::regex slotTiff(R"re("[^"]*/slot-[^/"]+/~~[0-9A-F]+temp\.tiff")re");
  pid_t program = -1;
  std::set<pid_t> writers;
  std::map<pid_t, std::vector<std::string>> tiffOpens;
  for (std::string text; std::getline(trace, text);) {
    std::smatch fields;
    if (!std::regex_search(text, fields, line)) continue;
    const pid_t pid = std::stoi(fields[1]);
    if (program < 0) program = pid;
    const std::string call = fields[2], rest = fields[3];
    if (call == "execve" && rest.find("/ulvenar-writer\"") != std::string::npos &&
        rest.find("= 0") != std::string::npos)
      writers.insert(pid);
    if (call != "execve" && std::regex_search(rest, slotTiff) && rest.find("= -1") == std::string::npos)
      tiffOpens[pid].push_back(rest);
  }
  ASSERT_GT(program, 0) << "nothing traced";
  ASSERT_FALSE(writers.empty()) << "no writer program was started";
  EXPECT_EQ(tiffOpens.count(program), 0u)
      << "the run's own process opened the decoder's TIFF: " << tiffOpens[program].front();
  bool writerRead = false;
  for (const pid_t writer : writers)
    for (const std::string& open : tiffOpens[writer]) {
      EXPECT_NE(open.find("O_RDONLY"), std::string::npos) << open;
      writerRead = true;
    }
  EXPECT_TRUE(writerRead) << "no writer opened the decoder's TIFF";
}

// The writer's own process, while it reads: no new privileges, the filter.
TEST_P(ForeignTiffTest, IsReadByAWriterUnderItsFilter) {
  TempDir work, appDir;
  // Large enough that its decoding is seen at work: some forty reads of LZW strips.
  GetParam().write(work.File("foreign.tiff"), RgbImage::Noise(1601, 1203, 5));
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(work.File("foreign.tiff")));
  test::WriteFileText(work.File("IMG_0001.CR2"), "raw");

  struct Sample {
    long long position;
    std::string noNewPrivileges, seccomp;
  };
  class SamplingHost : public test::RecordingHost {
   public:
    std::vector<Sample> samples;
    void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds) override {
      for (const pid_t writer : RunningWriters())
        samples.push_back(
            {TiffReadPosition(writer), StatusField(writer, "NoNewPrivs"), StatusField(writer, "Seccomp")});
      // Looks again soon: the writer's work is short.
      RecordingHost::WaitHandlingEvents(descriptors, std::chrono::milliseconds(1));
    }
  } host;
  host.rows = {work.File("IMG_0001.CR2")};
  host.folderText = work.Path();
  host.formatIndex = test::FormatIndexNamed("bmp24");
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature));
  run.ConvertButtonClick(host.Inputs());
  EXPECT_EQ(host.messages, std::vector<std::string>{test::Summary(1)});

  int reading = 0;
  for (const Sample& sample : host.samples) {
    if (sample.position <= 0) continue;
    ++reading;
    EXPECT_EQ(sample.noNewPrivileges, "1");
    EXPECT_EQ(sample.seccomp, "2");
  }
  EXPECT_GT(reading, 0) << "the writer was never seen reading (" << host.samples.size() << " samples)";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ForeignTiffTest, ::testing::ValuesIn(kForeignLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Three rows, one at a time; the second row's writer is killed with SIGSEGV
// once it is at work (confined, under its filter). That row fails with the
// output's message, the rows around it convert, and nothing of it is left.
TEST(CrashingWriterTest, CostsItsRowAlone) {
  TempDir work, appDir;
  test::WriteRgbTiff(work.File("decoded.tiff"), RgbImage::Noise(3001, 2001, 7));
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(work.File("decoded.tiff")));
  std::vector<std::string> rows;
  for (const char* name : {"IMG_0001.CR2", "IMG_0002.CR2", "IMG_0003.CR2"}) {
    rows.push_back(work.File(name));
    test::WriteFileText(rows.back(), name);
  }
  const std::string out = work.File("out");
  std::filesystem::create_directories(out);

  class KillingHost : public test::RecordingHost {
   public:
    bool killed = false;
    void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override {
      for (const pid_t writer : RunningWriters())
        if (std::find(started_.begin(), started_.end(), writer) == started_.end()) started_.push_back(writer);
      // The second writer to start is the second row's: the rows go one by one.
      if (!killed && started_.size() >= 2 && StatusField(started_[1], "Seccomp") == "2")
        killed = ::kill(started_[1], SIGSEGV) == 0;
      RecordingHost::WaitHandlingEvents(descriptors, killed ? pause : std::chrono::milliseconds(1));
    }

   private:
    std::vector<pid_t> started_;
  } host;
  host.rows = rows;
  host.folderText = out;
  host.formatIndex = test::FormatIndexNamed("png");
  ConversionRun run(host, host, appDir.Path() + "/", host.stop,
                    test::StandInRunOptions(signature, kRunLimits.decoderWait, 1));
  run.ConvertButtonClick(host.Inputs());

  ASSERT_TRUE(host.killed) << "the second row's writer was never caught at work";
  EXPECT_EQ(host.messages, (std::vector<std::string>{test::OutputFailure(rows[1]), test::Summary(2)}));
  EXPECT_EQ(test::ListFolder(out), (std::vector<std::string>{"IMG_0001.png", "IMG_0003.png"}));
  EXPECT_EQ(RunningWriters(), std::vector<pid_t>{});
}

// A writer that says its output is written and then fails (here a stand-in
// that runs the real writer and exits 7) has written nothing the run may
// trust: its row fails with the output's message and nothing of it is kept.
TEST(SaidWrittenThenFailedTest, TheRowFailsAndItsOutputIsDropped) {
  TempDir work, appDir;
  test::WriteRgbTiff(work.File("decoded.tiff"), RgbImage::Noise(13, 7, 5));
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(work.File("decoded.tiff")));
  std::filesystem::remove(appDir.File("ulvenar-writer"));
  const std::string script = "#!/bin/sh\n'" ULVENAR_BIN_DIR "/ulvenar-writer' \"$@\" || exit $?\nexit 7\n";
  test::WriteFileText(appDir.File("ulvenar-writer"), script);
  ASSERT_EQ(::chmod(appDir.File("ulvenar-writer").c_str(), 0755), 0);
  const std::string row = work.File("IMG_0001.CR2");
  test::WriteFileText(row, "raw");
  const std::string out = work.File("out");
  std::filesystem::create_directories(out);

  test::RecordingHost host;
  host.rows = {row};
  host.folderText = out;
  host.formatIndex = test::FormatIndexNamed("png");
  RunOptions options = test::StandInRunOptions(signature, kRunLimits.decoderWait, 1);
  options.writerDigest = Sha256Of(script.data(), script.size());
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, options);
  run.ConvertButtonClick(host.Inputs());

  ASSERT_FALSE(host.messages.empty());
  EXPECT_EQ(host.messages.front(), test::OutputFailure(row));
  EXPECT_EQ(std::find(host.messages.begin(), host.messages.end(), test::Summary(1)), host.messages.end());
  EXPECT_EQ(test::ListFolder(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace ulvenar
