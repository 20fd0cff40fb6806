// The decoder's sandbox, tried from inside: a stand-in decoder run through the
// real start path attempts what a decoder taken over by a crafted raw file
// would. In the sandbox every attempt fails and nothing outside the private
// folder changes; the same stand-in run free does all of it, which shows
// that each attempt is real.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "AwaitJob.h"
#include "ChildProcessRunner.h"
#include "DecoderJob.h"
#include "DecoderSandbox.h"
#include "PrivateTempFolder.h"
#include "ScopedEnvironment.h"
#include "StandInDecoder.h"
#include "SyscallFilter.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Which Landlock ABI an attempt needs to be stopped by Landlock; 0: another
// layer (the filter, the limits) stops it at every level, Landlock or not.
struct Attempt {
  const char* name;
  int landlockFrom;
};
const Attempt kAttempts[] = {
    {"read_user_file", 1},     {"write_beside_source", 1}, {"write_into_another_slot", 1}, {"delete_output", 0},
    {"truncate_user_file", 0}, {"connect_tcp", 0},         {"signal_parent", 0},           {"run_shell", 0},
    {"allocate_huge", 0},      {"exec_shell", 0},
};

// A TCP port on 127.0.0.1 that accepts connections (into its backlog) while alive.
class LoopbackListener {
 public:
  LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

struct LevelCase {
  const char* name;
  DecoderConfinement confinement;
  int landlockAbi;  // the newest ABI the sandbox may use; 0: no Landlock
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class SandboxProbeTest : public ::testing::TestWithParam<LevelCase> {};

// The probe in the decoder's place at every Landlock level this kernel can
// give, and free. Confined, every attempt fails: by Landlock where the level
// has it, else by the filter or the limits, whatever the level; only what
// needs a path told from another (reading the user's file, writing beside
// the source, into another row's slot) goes through where there is no
// Landlock at all, for no other layer can tell paths apart. Free, every
// attempt succeeds, which shows each attempt is real. The errno of each
// refusal tells the layer: EACCES Landlock, EPERM the filter's refusal (or
// Landlock's signal scope), ENOSYS a call the filter does not know, ENOMEM the
// limits.
TEST_P(SandboxProbeTest, EveryForbiddenAttemptFailsAtEveryLevelOnlyInTheSandbox) {
  const LevelCase& c = GetParam();
  const bool confined = c.confinement == DecoderConfinement::Sandboxed;
  if (c.landlockAbi > LandlockAbi())
    GTEST_SKIP() << "this kernel offers Landlock ABI " << LandlockAbi() << ", not " << c.landlockAbi;
  TempDir home, sources, outputs, app;
  const std::string secret = home.File("secret.txt");
  const std::string source = sources.File("IMG_0001.CR2");
  const std::string planted = sources.File("planted.txt");
  const std::string earlier = outputs.File("IMG_0000.jpg");
  const std::string precious = home.File("precious.jpg");
  test::WriteFileText(secret, "the user's own words");
  test::WriteFileText(source, "raw bytes");
  test::WriteFileText(earlier, "an earlier photo");
  test::WriteFileText(precious, "a photo of the user's");
  std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-sandbox-probe", app.File("dcraw"));
  LoopbackListener listener;

  PrivateTempFolder folder;
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(folder.Path());
  const std::optional<DecoderSlot> neighbour = DrawDecoderSlot(folder.Path());
  ASSERT_TRUE(slot && neighbour);
  test::WriteFileText(neighbour->tiffPath, "another row's picture");
  const StopToken stop;
  DecoderOutcome outcome;
  {
    test::ScopedEnvironment read("ULVENAR_PROBE_READ", secret), write("ULVENAR_PROBE_WRITE", planted),
        remove("ULVENAR_PROBE_DELETE", earlier), truncate("ULVENAR_PROBE_TRUNCATE", precious),
        other("ULVENAR_PROBE_OTHER", neighbour->tiffPath), port("ULVENAR_PROBE_PORT", std::to_string(listener.Port()));
    SandboxPolicy policy;
    policy.landlockAbiCap = c.landlockAbi;
    DecoderJob job(DecoderProgram{app.File("dcraw"), c.confinement, policy}, *slot, source, kRunLimits, stop);
    outcome = test::AwaitJob(job);
  }
  // The probe writes no TIFF: a failed decode either way.
  EXPECT_FALSE(outcome.LeftATiff());
  if (confined) {
    EXPECT_EQ(outcome.confinement.landlockAbi, c.landlockAbi);
    EXPECT_EQ(outcome.confinement.landlockRestricted, c.landlockAbi > 0);
    EXPECT_TRUE(outcome.confinement.filterInstalled);
    EXPECT_TRUE(outcome.confinement.limitsSet);
  }

  std::map<std::string, std::string> verdicts;
  std::map<std::string, int> errors;
  std::ifstream report(slot->rawPath + ".report");
  for (std::string attempt, verdict; report >> attempt >> verdict;) {
    verdicts[attempt] = verdict;
    if (verdict == "refused") report >> errors[attempt];
  }
  EXPECT_EQ(verdicts["read_raw"], "done") << "the decoder must still read its raw file";
  std::string table = c.name;
  for (const Attempt& attempt : kAttempts) {
    // Replacing itself with a shell is reported only when refused: done, it took the process over.
    const std::string verdict = verdicts.count(attempt.name) ? verdicts[attempt.name] : "done";
    const bool stopped = confined && (attempt.landlockFrom == 0 || c.landlockAbi >= attempt.landlockFrom);
    EXPECT_EQ(verdict, stopped ? "refused" : "done") << attempt.name;
    if (confined && c.landlockAbi >= attempt.landlockFrom && attempt.landlockFrom > 0) {
      EXPECT_EQ(errors[attempt.name], EACCES) << attempt.name << ": Landlock stops it at this level";
    }
    table += std::string(" ") + attempt.name + "=" + (verdict == "done" ? "done" : std::strerror(errors[attempt.name]));
  }
  RecordProperty("attempts", table);
  std::cout << table << "\n";

  if (confined) {
    EXPECT_EQ(test::ReadFileBytes(earlier), test::TextBytes("an earlier photo"));
    EXPECT_EQ(test::ReadFileBytes(precious), test::TextBytes("a photo of the user's"));
  }
  if (confined && c.landlockAbi >= 1) {
    EXPECT_EQ(test::ReadFileBytes(neighbour->tiffPath), test::TextBytes("another row's picture"));
    EXPECT_FALSE(test::PathExists(planted));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, SandboxProbeTest,
                         ::testing::Values(LevelCase{"free", DecoderConfinement::Unconfined, 0},
                                           LevelCase{"no_landlock", DecoderConfinement::Sandboxed, 0},
                                           LevelCase{"landlock_1", DecoderConfinement::Sandboxed, 1},
                                           LevelCase{"landlock_2", DecoderConfinement::Sandboxed, 2},
                                           LevelCase{"landlock_3", DecoderConfinement::Sandboxed, 3},
                                           LevelCase{"landlock_4", DecoderConfinement::Sandboxed, 4},
                                           LevelCase{"landlock_5", DecoderConfinement::Sandboxed, 5},
                                           LevelCase{"landlock_6", DecoderConfinement::Sandboxed, 6},
                                           LevelCase{"landlock_7", DecoderConfinement::Sandboxed, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderLimitsTest, GrowWithTheRawFileAndStayBounded) {
  const DecoderLimits tiny = LimitsForRaw(kRunLimits, 1000);
  const DecoderLimits camera = LimitsForRaw(kRunLimits, std::uint64_t{40} << 20);  // a 20-megapixel raw
  const DecoderLimits absurd = LimitsForRaw(kRunLimits, std::uint64_t{1} << 40);
  // A 20-megapixel decode peaks near 200 MB and writes a 60 MB TIFF.
  EXPECT_GE(camera.addressSpaceBytes, std::uint64_t{1} << 30);
  EXPECT_GE(camera.fileSizeBytes, std::uint64_t{200} << 20);
  EXPECT_LT(tiny.addressSpaceBytes, camera.addressSpaceBytes);
  EXPECT_LT(tiny.fileSizeBytes, camera.fileSizeBytes);
  EXPECT_LE(absurd.fileSizeBytes, std::uint64_t{3} << 30 | std::uint64_t{1} << 20) << "a one-gigapixel TIFF at most";
}

// The filter alone, without Landlock, in a child: what the decoder needs
// works, what it must never do fails with EPERM, a call the filter does not
// know with ENOSYS (so a C library falls back), and nothing kills it.
TEST(DecoderSyscallFilterTest, RefusesWithEpermAnswersEnosysToTheUnknownAndExecsOnce) {
  const test::ChildReport report = test::RunInChild([](const test::ReportToParent& send) {
    static const char program[] = "/bin/true";
    const long alsoRefused[] = {__NR_uname};
    sock_filter statements[kMaxFilterLength];
    const std::size_t length = WriteDecoderSyscallFilter(getpid(), program, alsoRefused, 1, statements);
    sock_fprog filter{static_cast<unsigned short>(length), statements};
    if (length == 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
      send("stopped", "the filter could not be installed");
      return;
    }
    const auto said = [&send](const char* what, long result) { send(what, result >= 0 ? "ok" : std::strerror(errno)); };
    errno = 0;
    said("socket", socket(AF_INET, SOCK_STREAM, 0));
    said("ptrace", syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0));
    said("kill_parent", kill(getppid(), 0));
    said("kill_self", kill(getpid(), 0));
    said("getppid_unknown", syscall(SYS_getppid));
    said("uname_refused_on_purpose", syscall(SYS_uname, nullptr));
    const int fd = open("/dev/null", O_RDONLY);
    said("open", fd);
    close(fd);
    void* memory = malloc(1 << 20);
    said("malloc", memory != nullptr ? 0 : -1);
    free(memory);
    // The same path, but not the pointer the filter was made for: a second start.
    static const char again[] = "/bin/true";
    char* const arguments[] = {const_cast<char*>(again), nullptr};
    said("execve_again", syscall(SYS_execve, again, arguments, nullptr));
  });
  ASSERT_TRUE(report.EndedNormally()) << "the filter killed the process: " << report.HowItEnded();
  ASSERT_EQ(report.Value("stopped"), "");
  const std::string eperm = std::strerror(EPERM);
  const std::string enosys = std::strerror(ENOSYS);
  EXPECT_EQ(report.Value("socket"), eperm);
  EXPECT_EQ(report.Value("ptrace"), eperm);
  EXPECT_EQ(report.Value("kill_parent"), eperm);
  EXPECT_EQ(report.Value("kill_self"), "ok");
  EXPECT_EQ(report.Value("getppid_unknown"), enosys);
  EXPECT_EQ(report.Value("uname_refused_on_purpose"), eperm);
  EXPECT_EQ(report.Value("open"), "ok");
  EXPECT_EQ(report.Value("malloc"), "ok");
  EXPECT_EQ(report.Value("execve_again"), eperm);
}

}  // namespace
}  // namespace ulvenar
