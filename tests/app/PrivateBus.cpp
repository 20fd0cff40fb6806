/*
 * Starts dbus-daemon as a child process and learns its address from the first line it prints into
 * a pipe. The constructor returns only with a complete, non-empty line; if it cannot get one it
 * ends the child and throws. The destructor ends the daemon through the same helper as that
 * failure path.
 */
#include "PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

namespace ulvenar::test {
namespace {

// Only a hung daemon takes this long to say its address or to end.
constexpr int kPatienceMs = 30000;

// Asks politely first, then polls every 10 ms. After 30 seconds it kills the process and waits for
// it without a limit, so no zombie stays behind.
void Reap(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  int status = 0;
  // Zero means the child is still running; its own id, or -1 on an error, ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

PrivateBus::PrivateBus() {
  // An abstract socket: no file to leave behind, whatever ends the daemon.
  static int made = 0;
  // The process id keeps test programs running side by side apart, and the counter does so for
  // several buses within one process.
  const std::string listen = "--address=unix:abstract=/ulvenar-test-bus/" + std::to_string(::getpid()) + "-" +
                             std::to_string(++made) + "-" + std::to_string(std::random_device{}());
  int out[2];
  // Both ends close on exec. The copy that dup2 puts on standard output does not carry the flag,
  // so that is the only end the daemon keeps.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for dbus-daemon");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("cannot fork for dbus-daemon");
  }
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would ever come.
    // A changed parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    ::execlp("dbus-daemon", "dbus-daemon", "--config-file=" ULVENAR_TEST_BUS_CONFIG, listen.c_str(), "--print-address",
             "--nofork", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{out[0], POLLIN, 0};
    // The short poll lets the loop look at its deadline again even when the daemon stays silent.
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    // The parent has closed its own write end, so a daemon that exits early shows up here as end
    // of file instead of costing the whole wait.
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  const auto end = said.find('\n');
  if (end == std::string::npos || end == 0) {
    Reap(pid_);
    throw std::runtime_error("dbus-daemon gave no address");
  }
  address_ = said.substr(0, end);
}

PrivateBus::~PrivateBus() { Reap(pid_); }

}  // namespace ulvenar::test
