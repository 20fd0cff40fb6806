#include "DecoderProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "DecoderSandbox.h"

extern char** environ;

namespace ulvenar {
namespace {

using Clock = std::chrono::steady_clock;

enum class WaitResult { Ended, Bound, Stopped };

// Everything prepared before fork(), so that the child calls nothing but
// async-signal-safe system calls between fork and exec.
struct ChildPlan {
  std::vector<char*> argv;
  char** envp;
  pid_t parent;
  const DecoderSandbox* sandbox;
  int reportFd;  // close-on-exec: exec closes it, a failure writes errno into it
};

void CloseDescriptorsFrom(int first, int keep) {
  // close_range is one call; where the kernel lacks it, close them one by one.
  const auto closeRange = [](unsigned from, unsigned to) {
    if (from > to) return;
    if (::syscall(SYS_close_range, from, to, 0) == 0) return;
    rlimit limit{};
    const unsigned last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                              ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20))
                              : 65536u;
    for (unsigned fd = from; fd <= std::min(to, last); ++fd) ::close(static_cast<int>(fd));
  };
  closeRange(static_cast<unsigned>(first), static_cast<unsigned>(keep) - 1);
  closeRange(static_cast<unsigned>(keep) + 1, ~0u);
}

[[noreturn]] void FailInChild(int reportFd) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  // Our own group first, so that killing the group can never reach this program.
  if (::setpgid(0, 0) != 0) FailInChild(plan.reportFd);
  // Dies with the thread that started it; if that already happened, stop here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailInChild(plan.reportFd);
  if (::getppid() != plan.parent) ::_exit(127);

  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) FailInChild(plan.reportFd);
  for (int target = 0; target <= 2; ++target)
    if (::dup2(null, target) < 0) FailInChild(plan.reportFd);
  // Descriptors the window's libraries opened without close-on-exec stay ours.
  CloseDescriptorsFrom(3, plan.reportFd);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.sandbox != nullptr) plan.sandbox->ApplyInChild();
  ::execve(plan.argv[0], plan.argv.data(), plan.envp);
  FailInChild(plan.reportFd);
}

// Blocks every signal for as long as it lives, so that no handler of this
// program runs in the child between fork and the reset of its dispositions.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

int PollMilliseconds(std::chrono::milliseconds left) {
  return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

// True once the child has ended. The child is left unreaped, so its process
// id (and with it the id of its group) cannot be taken by another process yet.
bool HasEnded(pid_t child) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  // An error means there is nothing left to wait for.
  return result < 0 || info.si_pid == child;
}

// The stop descriptor doubles as the pause between two checks.
WaitResult WaitWithShortSleeps(pid_t child, Clock::time_point deadline, int stopDescriptor) {
  constexpr std::chrono::milliseconds kPause{10};
  for (;;) {
    if (HasEnded(child)) return WaitResult::Ended;
    const auto left = TimeLeft(deadline);
    if (left.count() == 0) return WaitResult::Bound;
    pollfd stop{stopDescriptor, POLLIN, 0};
    if (::poll(&stop, 1, PollMilliseconds(std::min(left, kPause))) > 0) return WaitResult::Stopped;
  }
}

WaitResult WaitOnProcessDescriptor(pid_t child, Clock::time_point deadline, int stopDescriptor) {
  const int descriptor = OpenProcessDescriptor(child);
  if (descriptor < 0) return WaitWithShortSleeps(child, deadline, stopDescriptor);
  WaitResult result = WaitResult::Bound;
  for (;;) {
    // A negative descriptor is skipped by poll, so no stop descriptor costs nothing.
    pollfd entries[2] = {{descriptor, POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
    const int ready = ::poll(entries, 2, PollMilliseconds(TimeLeft(deadline)));
    if (ready > 0) {
      // An ended decoder wins over a stop that came at the same moment: its verdict is known.
      result = entries[0].revents != 0 ? WaitResult::Ended : WaitResult::Stopped;
      break;
    }
    if (ready == 0) {
      if (TimeLeft(deadline).count() == 0) break;
      continue;
    }
    if (errno == EINTR) continue;
    ::close(descriptor);
    return WaitWithShortSleeps(child, deadline, stopDescriptor);
  }
  ::close(descriptor);
  return result;
}

}  // namespace

pid_t StartDecoderProcess(const std::vector<std::string>& arguments, const DecoderSandbox* sandbox) {
  if (arguments.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> copies = arguments;
  ChildPlan plan{{}, environ, ::getpid(), sandbox, -1};
  plan.argv.reserve(copies.size() + 1);
  for (auto& argument : copies) plan.argv.push_back(argument.data());
  plan.argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  plan.reportFd = report[1];
  pid_t child;
  {
    AllSignalsBlocked blocked;
    child = ::fork();
    if (child == 0) RunChild(plan);
  }
  const int forkError = errno;
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    errno = forkError;
    return -1;
  }
  // The pipe closes at exec; anything read before that is why it failed.
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == 0) return child;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  errno = got == static_cast<ssize_t>(sizeof childError) && childError != 0 ? childError : ECHILD;
  return -1;
}

DecoderEnd WaitForDecoder(pid_t child, std::chrono::milliseconds timeout, WaitMethod method, int stopDescriptor) {
  // kill(-0) would hit this program's own group.
  if (child <= 0) return DecoderEnd::Failed;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  const WaitResult result = method == WaitMethod::ProcessDescriptor
                                ? WaitOnProcessDescriptor(child, deadline, stopDescriptor)
                                : WaitWithShortSleeps(child, deadline, stopDescriptor);
  return EndDecoder(child, result == WaitResult::Ended,
                    result == WaitResult::Stopped ? DecoderEnd::Stopped : DecoderEnd::TimedOut);
}

int OpenProcessDescriptor(pid_t child) { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); }

bool DecoderHasEnded(pid_t child) { return HasEnded(child); }

DecoderEnd EndDecoder(pid_t child, bool endedByItself, DecoderEnd whenKilled) {
  if (child <= 0) return DecoderEnd::Failed;
  // The child is not reaped yet, so its group id still names its group: a hung
  // decoder goes with all it started, an ended one takes any stray helper along.
  ::kill(-child, SIGKILL);
  if (!endedByItself) ::kill(child, SIGKILL);  // should it have left its group, the reap must still return
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (!endedByItself) return whenKilled;
  return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DecoderEnd::Succeeded : DecoderEnd::Failed;
}

}  // namespace ulvenar
