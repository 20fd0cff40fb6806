#include "ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace ulvenar {
namespace {

// Everything prepared before fork(), so that the child calls nothing but
// async-signal-safe system calls between fork and exec.
struct ChildPlan {
  std::vector<char*> argv;
  char** envp;
  pid_t parent;
  const std::vector<HandedDescriptor>* handed;
  const ChildConfinement* confinement;
  int niceness;
  int reportFd;  // close-on-exec: a message just before exec, another on failure, then exec closes it
};

// What the child tells before exec (error 0 and what its confinement did), or
// why it failed (error set).
struct ChildMessage {
  std::int32_t error = 0;
  ConfinementReport confinement;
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

void Tell(int reportFd, const ChildMessage& message) {
  [[maybe_unused]] const ssize_t written = ::write(reportFd, &message, sizeof message);
}

[[noreturn]] void FailInChild(int reportFd) {
  ChildMessage failed;
  failed.error = errno != 0 ? errno : ECHILD;
  Tell(reportFd, failed);
  ::_exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  // Our own group first, so that killing the group can never reach this program.
  if (::setpgid(0, 0) != 0) FailInChild(plan.reportFd);
  // Dies with the thread that started it; if that already happened, stop here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailInChild(plan.reportFd);
  if (::getppid() != plan.parent) ::_exit(127);

  // The handed descriptors go to 3, 4, ...: first everything is moved above
  // that block, so that no target is one still to be read from.
  const int block = 3 + static_cast<int>(plan.handed->size());
  int reportFd = ::fcntl(plan.reportFd, F_DUPFD_CLOEXEC, block + 1);
  if (reportFd < 0) FailInChild(plan.reportFd);
  ::close(plan.reportFd);
  int staged[kMaxHandedDescriptors];
  for (std::size_t i = 0; i < plan.handed->size(); ++i) {
    const HandedDescriptor& handed = (*plan.handed)[i];
    const int source = handed.path != nullptr ? ::open(handed.path, handed.flags | O_CLOEXEC) : handed.fd;
    if (source < 0) FailInChild(reportFd);
    staged[i] = ::fcntl(source, F_DUPFD_CLOEXEC, block + 1);
    if (staged[i] < 0) FailInChild(reportFd);
    if (handed.path != nullptr) ::close(source);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) FailInChild(reportFd);
  for (int target = 0; target <= 2; ++target)
    if (::dup2(null, target) < 0) FailInChild(reportFd);
  for (std::size_t i = 0; i < plan.handed->size(); ++i)
    if (::dup2(staged[i], 3 + static_cast<int>(i)) < 0) FailInChild(reportFd);
  // Descriptors the window's libraries opened without close-on-exec stay ours.
  CloseDescriptorsFrom(block, reportFd);

  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Relative to this program's own, so the user's own nice setting still counts.
  if (plan.niceness > 0 && ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + plan.niceness) != 0)
    FailInChild(reportFd);
  ChildMessage ready;
  if (plan.confinement != nullptr) ready.confinement = plan.confinement->ApplyInChild(plan.argv[0]);
  if (ready.confinement.setupError != 0) {
    errno = ready.confinement.setupError;
    FailInChild(reportFd);
  }
  Tell(reportFd, ready);
  ::execve(plan.argv[0], plan.argv.data(), plan.envp);
  FailInChild(reportFd);
}

// Blocks every signal for as long as it lives, so that no handler of this
// program runs in the child between fork and the reset of its dispositions.
// (A termination signal meanwhile goes to another of the program's threads,
// whose handler makes the request as well.)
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

// True once the child has ended. The child is left unreaped, so its process
// id (and with it the id of its group) cannot be taken by another process yet.
}  // namespace

bool ChildHasEnded(pid_t child) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  // An error means there is nothing left to wait for.
  return result < 0 || info.si_pid == child;
}

pid_t StartChildProcess(const std::vector<std::string>& arguments, const std::vector<HandedDescriptor>& handed,
                        const ChildConfinement* confinement, ConfinementReport* applied, int niceness) {
  if (arguments.empty() || handed.size() > kMaxHandedDescriptors) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> copies = arguments;
  ChildPlan plan{{}, environ, ::getpid(), &handed, confinement, niceness, -1};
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
  // The child says what its confinement did just before exec; the pipe then
  // closes at exec, and anything read after it is why the exec failed.
  const auto readMessage = [&](ChildMessage& message) {
    ssize_t got;
    do {
      got = ::read(report[0], &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    return got;
  };
  ChildMessage first;
  ChildMessage second;
  const ssize_t gotFirst = readMessage(first);
  const bool ready = gotFirst == static_cast<ssize_t>(sizeof first) && first.error == 0;
  const ssize_t gotSecond = ready ? readMessage(second) : 0;
  ::close(report[0]);
  if (ready && gotSecond == 0) {
    if (applied != nullptr) *applied = first.confinement;
    return child;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  const ChildMessage& failure = ready ? second : first;
  const ssize_t gotFailure = ready ? gotSecond : gotFirst;
  errno = gotFailure == static_cast<ssize_t>(sizeof failure) && failure.error != 0 ? failure.error : ECHILD;
  return -1;
}

int OpenProcessDescriptor(pid_t child) { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); }

int KillAndReap(pid_t child, bool endedByItself) {
  if (child <= 0) return -1;
  // The child is not reaped yet, so its group id still names its group: a hung
  // decoder goes with all it started, an ended one takes any stray helper along.
  ::kill(-child, SIGKILL);
  if (!endedByItself) ::kill(child, SIGKILL);  // should it have left its group, the reap must still return
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == child ? status : -1;
}

}  // namespace ulvenar
