#include "DecoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

extern char** environ;

namespace ulvenar {
namespace {

using Clock = std::chrono::steady_clock;

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int Prepare() {
    int error = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (!error) error = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    if (!error) error = posix_spawn_file_actions_adddup2(&actions_, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors the window's libraries opened without close-on-exec stay ours.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!error) error = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                                   POSIX_SPAWN_SETSIGDEF);
    if (!error) error = posix_spawnattr_setpgroup(&attributes_, 0);
    if (!error) error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (!error) error = posix_spawnattr_setsigdefault(&attributes_, &all);
    return error;
  }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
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

bool WaitWithShortSleeps(pid_t child, Clock::time_point deadline) {
  constexpr std::chrono::milliseconds kPause{10};
  for (;;) {
    if (HasEnded(child)) return true;
    const auto left = TimeLeft(deadline);
    if (left.count() == 0) return false;
    std::this_thread::sleep_for(std::min(left, kPause));
  }
}

bool WaitOnProcessDescriptor(pid_t child, Clock::time_point deadline) {
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (descriptor < 0) return WaitWithShortSleeps(child, deadline);
  bool ended = false;
  for (;;) {
    pollfd entry{descriptor, POLLIN, 0};
    const auto left = TimeLeft(deadline);
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0) {
      ended = true;
      break;
    }
    if (ready == 0) {
      if (TimeLeft(deadline).count() == 0) break;
      continue;
    }
    if (errno == EINTR) continue;
    ::close(descriptor);
    return WaitWithShortSleeps(child, deadline);
  }
  ::close(descriptor);
  return ended;
}

}  // namespace

pid_t StartDecoderProcess(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    errno = EINVAL;
    return -1;
  }
  SpawnSettings settings;
  if (const int error = settings.Prepare()) {
    errno = error;
    return -1;
  }
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = -1;
  if (const int error = ::posix_spawn(&child, argv[0], settings.Actions(), settings.Attributes(), argv.data(), environ)) {
    errno = error;
    return -1;
  }
  return child;
}

DecoderEnd WaitForDecoder(pid_t child, std::chrono::milliseconds timeout, WaitMethod method) {
  // kill(-0) would hit this program's own group.
  if (child <= 0) return DecoderEnd::Exited;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  const bool ended = method == WaitMethod::ProcessDescriptor ? WaitOnProcessDescriptor(child, deadline)
                                                             : WaitWithShortSleeps(child, deadline);
  // The child is not reaped yet, so its group id still names its group: a hung
  // decoder goes with all it started, an ended one takes any stray helper along.
  ::kill(-child, SIGKILL);
  if (!ended) ::kill(child, SIGKILL);  // should it have left its group, the reap below must still return
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ended ? DecoderEnd::Exited : DecoderEnd::TimedOut;
}

}  // namespace ulvenar
