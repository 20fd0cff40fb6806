// A program killed mid-batch by SIGKILL, where no handler runs, as in a
// crash or a power cut, while rows ahead hold finished outputs that wait for
// their turn. Where the output folder's file system makes unnamed files
// (ext4, tmpfs) those outputs have no names and nothing of them stays.
// Elsewhere (FAT and exFAT cards through FUSE) their hidden temporary files
// stay, and the next Convert into that folder removes them. Either way the
// outputs already in place stay, whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "CardMount.h"
#include "ChildProcessRunner.h"
#include "ConversionRun.h"
#include "FormatNames.h"
#include "RecordingHost.h"
#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using Names = std::vector<std::string>;

enum class Medium { TemporaryFolder, SharedMemory, FatCard, ExfatCard };

struct KillCase {
  const char* name;
  Medium medium;
  bool unnamedFiles;  // the file system makes them: nothing stays even before the next Convert
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// The temporary outputs `folder` holds for this process: its unnamed files
// (open here, shown as "<folder>/#<inode> (deleted)") and its hidden ".part" files.
int TemporaryOutputsIn(const std::string& folder) {
  const std::string canonical = std::filesystem::canonical(folder).string();
  int found = static_cast<int>(test::PartialOutputsBelow(folder).size());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (!unreadable && target.rfind(canonical + "/#", 0) == 0) ++found;
  }
  return found;
}

// Whether `folder` is on a file system that makes unnamed files.
bool MakesUnnamedFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Kills its own process once row a's output is in place and at least two
// rows ahead hold finished outputs that wait behind row b (whose decoder
// never ends). Before that it tells the parent its pid and children, so the
// parent can wait for them to go.
class KillingHost : public test::RecordingHost {
 public:
  std::string outputFolder;
  test::ReportToParent send;

  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override {
    const int waiting = TemporaryOutputsIn(outputFolder);
    if (test::PathExists(outputFolder + "/a.png") && waiting >= 2) {
      send("waiting", std::to_string(waiting));
      for (const test::ChildProcess& child : test::ChildProcessesOf(::getpid()))
        send("child", std::to_string(child.pid));
      ::kill(::getpid(), SIGKILL);
    }
    RecordingHost::WaitHandlingEvents(descriptors, pause);
  }
};

class KilledRunTest : public ::testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override {
    switch (GetParam().medium) {
      case Medium::TemporaryFolder: output = scratch.Path(); break;
      case Medium::SharedMemory: {
        struct statfs info = {};
        if (::statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994 /* TMPFS_MAGIC */)
          GTEST_SKIP() << "/dev/shm is no tmpfs here";
        shared = std::make_unique<TempDirIn>("/dev/shm");
        output = shared->path;
        break;
      }
      case Medium::FatCard:
      case Medium::ExfatCard: {
        const test::CardFormat format =
            GetParam().medium == Medium::FatCard ? test::CardFormat::Fat : test::CardFormat::Exfat;
        if (const std::string why = test::WhyCardCannotBeMounted(format); !why.empty()) GTEST_SKIP() << why;
        card = std::make_unique<test::CardMount>(format);
        output = card->Path();
        break;
      }
    }
    if (MakesUnnamedFiles(output) != GetParam().unnamedFiles)
      GTEST_SKIP() << output << (GetParam().unnamedFiles ? " makes no" : " makes") << " unnamed files here";
  }

  // A folder of our own under `parent`, removed with all it holds.
  struct TempDirIn {
    explicit TempDirIn(const std::string& parent) {
      std::string pattern = parent + "/ulvenar-test-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp in " + parent);
      path = pattern;
    }
    ~TempDirIn() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };

  TempDir work, appDir, scratch;
  std::unique_ptr<TempDirIn> shared;
  std::unique_ptr<test::CardMount> card;
  std::string output;
};

TEST_P(KilledRunTest, LeavesNoHiddenFileOnceTheNextConvertIsDone) {
  // Large enough that a PNG of it takes a moment, so that the rows ahead are seen with their outputs made.
  const std::string picture = work.File("picture.tiff");
  test::WriteRgbTiff(picture, test::RgbImage::Noise(301, 203, 9));
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), "if [ \"$(cat \"$2\")\" = 'raw b' ]; then exec sleep 600; fi\ncat '" +
                                                   picture + "' > \"${2%.*}.tiff\"\n");
  Names rows;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    rows.push_back(work.File(std::string(name) + ".cr2"));
    test::WriteFileText(rows.back(), std::string("raw ") + name);
  }

  const test::ChildReport killed = test::RunInChild([&](const test::ReportToParent& send) {
    KillingHost host;
    host.send = send;
    host.outputFolder = output;
    host.rows = rows;
    host.folderText = output;
    host.formatIndex = test::FormatIndexNamed("png");
    send("pid", std::to_string(::getpid()));
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 60s, 4));
    run.ConvertButtonClick(host.Inputs());
    send("stopped", "the run ended without being killed");
  });
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.HowItEnded();
  ASSERT_FALSE(killed.Value("waiting").empty());
  // Its decoders and writers follow it (they are killed with their parent); the files they held close with them.
  for (const std::string& child : killed.Values("child"))
    for (const pid_t pid = std::stoi(child); test::ProcessIsRunning(pid);) ::usleep(10'000);
  // As the next start would; a run in another test may be sweeping it away at the same moment.
  for (const std::string& folder : test::PrivateFoldersOf(std::stoi(killed.Value("pid")))) {
    std::error_code sweptMeanwhile;
    std::filesystem::remove_all(folder, sweptMeanwhile);
  }

  const auto hidden = [this] {
    Names names;
    for (const std::string& name : test::ListFolder(output))
      if (name.front() == '.') names.push_back(name);
    return names;
  };
  const std::vector<std::uint8_t> firstOutput = test::ReadFileBytes(output + "/a.png");
  if (GetParam().unnamedFiles) {
    EXPECT_EQ(test::ListFolder(output), Names{"a.png"});
  } else {
    EXPECT_FALSE(hidden().empty()) << "the kill left no temporary output: it came too early or too late";
  }

  // The next Convert into that folder, of a row of its own.
  test::RecordingHost host;
  host.rows = {work.File("z.cr2")};
  test::WriteFileText(host.rows[0], "raw z");
  host.folderText = output;
  host.formatIndex = test::FormatIndexNamed("png");
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 60s, 4));
  run.ConvertButtonClick(host.Inputs());
  EXPECT_EQ(hidden(), Names{});
  Names left = test::ListFolder(output);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Names{"a.png", "z.png"}));
  EXPECT_EQ(test::ReadFileBytes(output + "/a.png"), firstOutput);
  EXPECT_EQ(test::ReadFileBytes(output + "/z.png"), firstOutput) << "the same picture makes the same PNG";
}

INSTANTIATE_TEST_SUITE_P(Media, KilledRunTest,
                         ::testing::Values(KillCase{"temporary_folder", Medium::TemporaryFolder, true},
                                           KillCase{"shared_memory_tmpfs", Medium::SharedMemory, true},
                                           KillCase{"fat_card", Medium::FatCard, false},
                                           KillCase{"exfat_card", Medium::ExfatCard, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
