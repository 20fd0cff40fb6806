#include "ChildProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace ulvenar::test {

bool ChildReport::EndedNormally() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string ChildReport::Value(const std::string& key) const {
  for (const auto& line : lines)
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

std::vector<std::string> ChildReport::Values(const std::string& key) const {
  std::vector<std::string> values;
  for (const auto& line : lines)
    if (line.rfind(key + " ", 0) == 0) values.push_back(line.substr(key.size() + 1));
  return values;
}

std::string ChildReport::HowItEnded() const {
  if (!Value("stopped").empty()) return "stopped with " + Value("stopped");
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "still running after its alarm";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return "killed for writing past its file-size limit";
  if (!Value("exception").empty()) return "ended by an exception: " + Value("exception");
  return "ended with status " + std::to_string(status);
}

ChildReport RunInChild(const std::function<void(const ReportToParent&)>& body) {
  int ends[2];
  // Close-on-exec: a decoder the child starts must not hold the pipe open after the child has ended.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    close(ends[0]);
    const ReportToParent report = [out = ends[1]](const std::string& key, const std::string& text) {
      std::string line = key + " " + text;
      for (char& c : line)
        if (c == '\n') c = ' ';
      line += '\n';
      // One write per line: below PIPE_BUF it cannot interleave with another thread's.
      if (write(out, line.data(), line.size()) < 0) _exit(4);
    };
    // An exception must not unwind into the copy of the test runner that this child is.
    try {
      body(report);
    } catch (const std::exception& e) {
      report("exception", e.what());
      _exit(5);
    } catch (...) {
      report("exception", "of an unknown type");
      _exit(5);
    }
    _exit(0);
  }
  close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  ChildReport result;
  while (waitpid(child, &result.status, 0) < 0 && errno == EINTR) {}
  // A line cut short by the child's end is left out.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.lines.push_back(text.substr(start, end - start));
  return result;
}

}  // namespace ulvenar::test
