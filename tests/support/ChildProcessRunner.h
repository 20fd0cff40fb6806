// Runs a piece of a test in a forked child process, for what must not happen
// in the test's own process: a run that may block forever, reach for more
// memory than the machine should give, or leave a process-wide state behind
// (a termination request, a signal handler, an alarm). The child tells the
// parent what it saw as "key text" lines through a pipe; the parent gets the
// lines and the child's wait status once the child has ended.
//
// Convention: a child that ends itself early reports "stopped" with the
// reason first, so that HowItEnded can say why.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ulvenar::test {

// Sends one line to the parent; a newline inside `text` becomes a space.
using ReportToParent = std::function<void(const std::string& key, const std::string& text)>;

struct ChildReport {
  int status = 0;  // as waitpid gives it
  std::vector<std::string> lines;

  // Ended by returning from its body (exit status 0).
  bool EndedNormally() const;
  // The text of the first line with this key; empty when there is none.
  std::string Value(const std::string& key) const;
  // The texts of every line with this key, in order.
  std::vector<std::string> Values(const std::string& key) const;
  // For failure messages: stopped by itself, killed by its alarm or its
  // file-size limit, or its raw status.
  std::string HowItEnded() const;
};

// Forks, runs `body` in the child and ends the child with status 0 (4 when
// the pipe breaks, 5 when `body` throws, after reporting "exception"). Returns
// once the child has ended and been reaped. Throws std::runtime_error when
// no pipe or no child can be made.
ChildReport RunInChild(const std::function<void(const ReportToParent&)>& body);

}  // namespace ulvenar::test
