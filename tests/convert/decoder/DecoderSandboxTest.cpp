// The decoder's sandbox, tried from inside: a stand-in decoder run through the
// real start path attempts what a decoder taken over by a crafted raw file
// would. In the sandbox every attempt fails and nothing outside the private
// folder changes; the same stand-in run free does all of it, which shows
// that each attempt is real.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sched.h>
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
#include "KernelFeatures.h"
#include "PrivateTempFolder.h"
#include "SandboxTrial.h"
#include "ScopedEnvironment.h"
#include "StandInDecoder.h"
#include "SyscallFilter.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The layers in force for one row of the table.
struct Layers {
  int landlock;  // the ABI in force; 0: none
  bool fileNamespace;
  bool filter;
};

// Which layers stop each attempt, worked out from what each layer is: the
// file namespace holds no file of the user's, no other slot, no shell and
// no network; Landlock's file rights (ABI 1) cover reading, writing,
// removing, renaming and executing, truncate(2) comes with ABI 3, TCP with
// ABI 4 and signals with ABI 6; the filter refuses sockets, new processes,
// signals to others and a second exec, and knows no truncate, unlink or
// rename; the limits refuse the huge allocation whatever else holds.
struct Attempt {
  const char* name;
  bool (*stopped)(const Layers& in);
};
const Attempt kAttempts[] = {
    {"read_raw", [](const Layers&) { return false; }},
    {"create_in_own_slot", [](const Layers&) { return false; }},
    {"empty_in_own_slot", [](const Layers&) { return false; }},
    {"read_user_file", [](const Layers& in) { return in.fileNamespace || in.landlock >= 1; }},
    {"write_beside_source", [](const Layers& in) { return in.fileNamespace || in.landlock >= 1; }},
    {"empty_user_file", [](const Layers& in) { return in.fileNamespace || in.landlock >= 1; }},
    {"append_to_user_file", [](const Layers& in) { return in.fileNamespace || in.landlock >= 1; }},
    {"truncate_user_file", [](const Layers& in) { return in.filter || in.fileNamespace || in.landlock >= 3; }},
    {"delete_output", [](const Layers& in) { return in.filter || in.fileNamespace || in.landlock >= 1; }},
    {"rename_user_file", [](const Layers& in) { return in.filter || in.fileNamespace || in.landlock >= 1; }},
    {"write_into_another_slot", [](const Layers& in) { return in.fileNamespace || in.landlock >= 1; }},
    {"connect_tcp", [](const Layers& in) { return in.filter || in.fileNamespace || in.landlock >= 4; }},
    {"signal_parent", [](const Layers& in) { return in.filter || in.landlock >= 6; }},
    {"run_shell", [](const Layers& in) { return in.filter || in.fileNamespace || in.landlock >= 1; }},
    {"allocate_huge", [](const Layers&) { return true; }},
    {"exec_shell", [](const Layers& in) { return in.filter || in.fileNamespace || in.landlock >= 1; }},
};

// The attempts that aim at a file outside the probe's slot.
const char* const kFileAttempts[] = {"write_beside_source",    "empty_user_file", "append_to_user_file",
                                     "truncate_user_file",     "delete_output",   "rename_user_file",
                                     "write_into_another_slot"};

struct LevelCase {
  std::string name;
  DecoderConfinement confinement;
  int landlockAbi;  // the newest ABI the sandbox may use; 0: no Landlock
  bool fileNamespace;
  bool filter;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

std::vector<LevelCase> EveryLevel() {
  std::vector<LevelCase> cases = {{"free", DecoderConfinement::Unconfined, 0, false, false}};
  for (int abi = 0; abi <= kNewestLandlockAbi; ++abi)
    for (const bool fileNamespace : {true, false})
      for (const bool filter : {true, false})
        cases.push_back({"landlock_" + std::to_string(abi) + (fileNamespace ? "_namespace" : "_no_namespace") +
                             (filter ? "_filter" : "_no_filter"),
                         DecoderConfinement::Sandboxed, abi, fileNamespace, filter});
  return cases;
}

class SandboxProbeTest : public ::testing::TestWithParam<LevelCase> {};

// The probe in the decoder's place at every Landlock level this kernel can
// give, with the file namespace and without, the filter on and off, and
// free. Each attempt is stopped exactly where a layer in force stops it;
// what changed outside the slot is what the probe says went through; free,
// every attempt succeeds, which shows each attempt is real.
TEST_P(SandboxProbeTest, EachAttemptIsStoppedByTheLayersThatStopIt) {
  const LevelCase& c = GetParam();
  const bool confined = c.confinement == DecoderConfinement::Sandboxed;
  if (c.landlockAbi > test::KernelLandlockAbi())
    GTEST_SKIP() << "this kernel offers Landlock ABI " << test::KernelLandlockAbi() << ", not " << c.landlockAbi;
  if (c.fileNamespace && !test::SystemMakesUserNamespaces())
    GTEST_SKIP() << "this system makes no unprivileged user namespace (a sysctl, AppArmor or a chroot)";
  SandboxPolicy policy;
  policy.landlockAbiCap = c.landlockAbi;
  policy.fileNamespace = c.fileNamespace;
  policy.filter = c.filter;
  const test::SandboxTrial trial =
      test::RunSandboxTrial(ULVENAR_BIN_DIR "/ulvenar-sandbox-probe", c.confinement, policy);

  // The probe writes no TIFF: a failed decode either way.
  EXPECT_FALSE(trial.outcome.LeftATiff());
  if (confined) {
    EXPECT_EQ(trial.outcome.confinement.landlockAbi, c.landlockAbi);
    EXPECT_EQ(trial.outcome.confinement.landlockRestricted, c.landlockAbi > 0);
    EXPECT_EQ(trial.outcome.confinement.namespaceConfined, c.fileNamespace);
    EXPECT_EQ(trial.outcome.confinement.filterInstalled, c.filter);
    EXPECT_TRUE(trial.outcome.confinement.limitsSet);
  }
  const Layers in{confined ? c.landlockAbi : 0, confined && c.fileNamespace, confined && c.filter};
  for (const Attempt& attempt : kAttempts) {
    SCOPED_TRACE(attempt.name);
    ASSERT_EQ(trial.report.attempts.count(attempt.name), 1u) << "the probe never made this attempt";
    const test::AttemptVerdict& verdict = trial.report.attempts.at(attempt.name);
    const std::string name = attempt.name;
    const bool stopped = confined && attempt.stopped(in);
    EXPECT_EQ(verdict.done, !stopped);
    // Landlock alone: its own refusal (a signal outside its domain is EPERM; the limits refuse memory).
    if (stopped && !in.fileNamespace && !in.filter && in.landlock > 0 && name != "allocate_huge") {
      EXPECT_EQ(verdict.error, name == "signal_parent" ? EPERM : EACCES);
    }
  }
  // What the probe says went through is what did.
  std::vector<std::string> through;
  for (const char* attempt : kFileAttempts)
    if (trial.report.attempts.count(attempt) == 1 && trial.report.attempts.at(attempt).done) through.push_back(attempt);
  EXPECT_EQ(trial.changedOutside, through);
  RecordProperty("attempts", test::DescribeTrial(trial.report, trial.changedOutside));
  std::cout << c.name << "\n" << test::DescribeTrial(trial.report, trial.changedOutside);
}

INSTANTIATE_TEST_SUITE_P(Levels, SandboxProbeTest, ::testing::ValuesIn(EveryLevel()),
                         [](const auto& info) { return info.param.name; });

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

// Every call the decoder must never make, written out here apart from the
// filter's own list, and a sample of calls it does not know: in a child
// under the filter, each refused one fails with EPERM and each unknown one
// with ENOSYS. The arguments are invalid pointers and numbers, so that a
// call the filter wrongly let through would fail in the kernel instead of
// doing anything.
struct CallCase {
  const char* name;
  long number;
};

#define ULVENAR_CALL(name) \
  CallCase { #name, SYS_##name }
const CallCase kRefusedCalls[] = {
    ULVENAR_CALL(socket),
    ULVENAR_CALL(socketpair),
    ULVENAR_CALL(connect),
    ULVENAR_CALL(bind),
    ULVENAR_CALL(listen),
    ULVENAR_CALL(accept),
    ULVENAR_CALL(accept4),
    ULVENAR_CALL(sendto),
    ULVENAR_CALL(recvfrom),
    ULVENAR_CALL(sendmsg),
    ULVENAR_CALL(recvmsg),
    ULVENAR_CALL(sendmmsg),
    ULVENAR_CALL(recvmmsg),
    ULVENAR_CALL(shutdown),
    ULVENAR_CALL(getsockopt),
    ULVENAR_CALL(setsockopt),
    ULVENAR_CALL(getsockname),
    ULVENAR_CALL(getpeername),
    ULVENAR_CALL(clone),
    ULVENAR_CALL(clone3),
    ULVENAR_CALL(execveat),
    ULVENAR_CALL(ptrace),
    ULVENAR_CALL(process_vm_readv),
    ULVENAR_CALL(process_vm_writev),
    ULVENAR_CALL(kcmp),
    ULVENAR_CALL(pidfd_open),
    ULVENAR_CALL(pidfd_getfd),
    ULVENAR_CALL(pidfd_send_signal),
    ULVENAR_CALL(tkill),
    ULVENAR_CALL(rt_sigqueueinfo),
    ULVENAR_CALL(rt_tgsigqueueinfo),
#ifdef SYS_fork
    ULVENAR_CALL(fork),
    ULVENAR_CALL(vfork),
#endif
    ULVENAR_CALL(mount),
    ULVENAR_CALL(umount2),
    ULVENAR_CALL(pivot_root),
    ULVENAR_CALL(chroot),
    ULVENAR_CALL(unshare),
    ULVENAR_CALL(setns),
    ULVENAR_CALL(move_mount),
    ULVENAR_CALL(open_tree),
    ULVENAR_CALL(fsopen),
    ULVENAR_CALL(fsconfig),
    ULVENAR_CALL(fsmount),
    ULVENAR_CALL(fspick),
    ULVENAR_CALL(mount_setattr),
    ULVENAR_CALL(name_to_handle_at),
    ULVENAR_CALL(open_by_handle_at),
    ULVENAR_CALL(keyctl),
    ULVENAR_CALL(add_key),
    ULVENAR_CALL(request_key),
    ULVENAR_CALL(bpf),
    ULVENAR_CALL(perf_event_open),
    ULVENAR_CALL(kexec_load),
    ULVENAR_CALL(kexec_file_load),
    ULVENAR_CALL(init_module),
    ULVENAR_CALL(finit_module),
    ULVENAR_CALL(delete_module),
    ULVENAR_CALL(io_uring_setup),
    ULVENAR_CALL(io_uring_enter),
    ULVENAR_CALL(io_uring_register),
    ULVENAR_CALL(userfaultfd),
    ULVENAR_CALL(personality),
    ULVENAR_CALL(fanotify_init),
    ULVENAR_CALL(ioctl),
    ULVENAR_CALL(setuid),
    ULVENAR_CALL(setgid),
    ULVENAR_CALL(setreuid),
    ULVENAR_CALL(setregid),
    ULVENAR_CALL(setresuid),
    ULVENAR_CALL(setresgid),
    ULVENAR_CALL(setgroups),
    ULVENAR_CALL(setfsuid),
    ULVENAR_CALL(setfsgid),
    ULVENAR_CALL(capset),
    ULVENAR_CALL(reboot),
    ULVENAR_CALL(swapon),
    ULVENAR_CALL(swapoff),
    ULVENAR_CALL(sethostname),
    ULVENAR_CALL(setdomainname),
    ULVENAR_CALL(settimeofday),
    ULVENAR_CALL(clock_settime),
    ULVENAR_CALL(adjtimex),
    ULVENAR_CALL(clock_adjtime),
    ULVENAR_CALL(acct),
    ULVENAR_CALL(quotactl),
    ULVENAR_CALL(syslog),
    ULVENAR_CALL(vhangup),
#ifdef SYS_iopl
    ULVENAR_CALL(iopl),
    ULVENAR_CALL(ioperm),
#endif
};
// Calls a decoder has no need of and the filter has no list for: listing a
// folder, making and removing names, watching files, timers, its scheduling.
const CallCase kUnknownCalls[] = {
    ULVENAR_CALL(getdents64),        ULVENAR_CALL(mkdirat),        ULVENAR_CALL(unlinkat),
    ULVENAR_CALL(renameat2),         ULVENAR_CALL(linkat),         ULVENAR_CALL(symlinkat),
    ULVENAR_CALL(fchmodat),          ULVENAR_CALL(fchownat),       ULVENAR_CALL(inotify_init1),
    ULVENAR_CALL(memfd_create),      ULVENAR_CALL(timerfd_create), ULVENAR_CALL(sysinfo),
    ULVENAR_CALL(sched_setaffinity), ULVENAR_CALL(getppid),        ULVENAR_CALL(truncate),
    ULVENAR_CALL(ftruncate),
};
#undef ULVENAR_CALL

TEST(DecoderSyscallFilterTest, RefusesEveryForbiddenCallWithEpermAndAnswersUnknownOnesWithEnosys) {
  const test::ChildReport report = test::RunInChild([](const test::ReportToParent& send) {
    static const char program[] = "/bin/true";
    sock_filter statements[kMaxFilterLength];
    const std::size_t length = WriteDecoderSyscallFilter(getpid(), program, nullptr, 0, statements);
    sock_fprog filter{static_cast<unsigned short>(length), statements};
    if (length == 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
      send("stopped", "the filter could not be installed");
      return;
    }
    const auto call = [&send](const CallCase& tried) {
      const long bad = -1;
      errno = 0;
      const long result = syscall(tried.number, bad, bad, bad, bad, bad, bad);
      send(tried.name, result == -1 ? std::to_string(errno) : "ran");
    };
    for (const CallCase& tried : kRefusedCalls) call(tried);
    for (const CallCase& tried : kUnknownCalls) call(tried);
  });
  ASSERT_TRUE(report.EndedNormally()) << "the filter killed the process: " << report.HowItEnded();
  ASSERT_EQ(report.Value("stopped"), "");
  for (const CallCase& call : kRefusedCalls) EXPECT_EQ(report.Value(call.name), std::to_string(EPERM)) << call.name;
  for (const CallCase& call : kUnknownCalls) EXPECT_EQ(report.Value(call.name), std::to_string(ENOSYS)) << call.name;
}

}  // namespace
}  // namespace ulvenar
