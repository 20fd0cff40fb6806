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
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "AwaitJob.h"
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

const char* const kAttempts[] = {"read_user_file", "write_beside_source", "delete_output", "connect_tcp",
                                 "signal_parent",  "run_shell",           "allocate_huge"};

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

struct ConfinementCase {
  const char* name;
  DecoderConfinement confinement;
  bool refused;
};

void PrintTo(const ConfinementCase& c, std::ostream* os) { *os << c.name; }

class SandboxProbeTest : public ::testing::TestWithParam<ConfinementCase> {};

TEST_P(SandboxProbeTest, EveryForbiddenAttemptFailsOnlyInTheSandbox) {
  const ConfinementCase& c = GetParam();
  if (c.refused && LandlockAbi() < 6) GTEST_SKIP() << "this kernel's Landlock cannot confine files, TCP and signals";
  TempDir home, sources, outputs, app;
  const std::string secret = home.File("secret.txt");
  const std::string source = sources.File("IMG_0001.CR2");
  const std::string planted = sources.File("planted.txt");
  const std::string earlier = outputs.File("IMG_0000.jpg");
  test::WriteFileText(secret, "the user's own words");
  test::WriteFileText(source, "raw bytes");
  test::WriteFileText(earlier, "an earlier photo");
  std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-sandbox-probe", app.File("dcraw"));
  LoopbackListener listener;

  PrivateTempFolder folder;
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(folder.Path());
  ASSERT_TRUE(slot);
  const StopToken stop;
  DecoderOutcome outcome;
  {
    test::ScopedEnvironment read("ULVENAR_PROBE_READ", secret), write("ULVENAR_PROBE_WRITE", planted),
        remove("ULVENAR_PROBE_DELETE", earlier), port("ULVENAR_PROBE_PORT", std::to_string(listener.Port()));
    DecoderJob job(DecoderProgram{app.File("dcraw"), c.confinement}, *slot, source, kRunLimits, stop);
    outcome = test::AwaitJob(job);
  }
  // The probe writes no TIFF: a failed decode either way.
  EXPECT_FALSE(outcome.LeftATiff());

  std::map<std::string, std::string> verdicts;
  std::ifstream report(slot->rawPath + ".report");
  for (std::string attempt, verdict; report >> attempt >> verdict;) {
    verdicts[attempt] = verdict;
    if (verdict == "refused") report >> verdict;  // the errno
  }
  EXPECT_EQ(verdicts["read_raw"], "done") << "the decoder must still read its raw file";
  for (const char* attempt : kAttempts) EXPECT_EQ(verdicts[attempt], c.refused ? "refused" : "done") << attempt;
  // Replacing itself with a shell either failed (and was reported) or took the process over.
  EXPECT_EQ(verdicts.count("exec_shell") == 1 && verdicts["exec_shell"] == "refused", c.refused);

  if (c.refused) {
    EXPECT_EQ(test::ReadFileBytes(earlier).size(), std::string("an earlier photo").size());
    EXPECT_FALSE(test::PathExists(planted));
  }
}

INSTANTIATE_TEST_SUITE_P(Confinements, SandboxProbeTest,
                         ::testing::Values(ConfinementCase{"sandboxed", DecoderConfinement::Sandboxed, true},
                                           ConfinementCase{"free", DecoderConfinement::Unconfined, false}),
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
// works, the rest fails with EPERM rather than killing it.
TEST(DecoderSyscallFilterTest, RefusesWithEpermWhatTheDecoderNeverCalls) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter statements[kMaxFilterLength];
    const std::size_t length = WriteDecoderSyscallFilter(getpid(), statements);
    sock_fprog program{static_cast<unsigned short>(length), statements};
    if (length == 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
      _exit(90);
    int failures = 0;
    const auto expect = [&failures](bool holds, int bit) {
      if (!holds) failures |= 1 << bit;
    };
    errno = 0;
    expect(socket(AF_INET, SOCK_STREAM, 0) == -1 && errno == EPERM, 0);
    errno = 0;
    expect(kill(getppid(), 0) == -1 && errno == EPERM, 1);
    expect(kill(getpid(), 0) == 0, 2);
    const int fd = open("/dev/null", O_RDONLY);
    expect(fd >= 0, 3);
    close(fd);
    errno = 0;
    expect(syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0) == -1 && errno == EPERM, 4);
    void* memory = malloc(1 << 20);
    expect(memory != nullptr, 5);
    free(memory);
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the filter killed the process instead of refusing a call";
  EXPECT_NE(WEXITSTATUS(status), 90) << "the filter could not be installed";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "failed checks, one bit each: socket, kill parent, kill self, open, ptrace, malloc";
}

}  // namespace
}  // namespace ulvenar
