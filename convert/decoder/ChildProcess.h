// A confined program's process: started with an argument vector, watched,
// killed and reaped. Its one owner is a job (DecoderJob, WriterJob); this
// file holds the system calls.
//
// The program gets an argument vector, never a shell command line, so a path
// with spaces, quotes, "$(...)" or any other byte reaches it unchanged, at any
// length. It leads a process group of its own: whatever it starts is ended
// with it. It is also killed by the kernel when the thread that started it
// ends, so a crash or a SIGKILL of this program never leaves one running:
// start it from a thread that lives as long as the wait (the user-interface
// thread).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulvenar {

// What a confinement found in force in the child just before exec: the
// Landlock ABI it used (0: none) and which of its layers took effect. A
// confinement that could not be completed says why in `setupError` (an
// errno): then the child does not exec, and the start fails with it.
struct ConfinementReport {
  std::int32_t landlockAbi = 0;
  bool landlockRestricted = false;
  bool namespaceConfined = false;
  bool filterInstalled = false;
  bool limitsSet = false;
  std::int32_t setupError = 0;
};

// What is applied in the child between fork and exec (DecoderSandbox). It may
// only make plain system calls there: everything is prepared beforehand.
// `program` is the path about to be executed.
class ChildConfinement {
 public:
  virtual ConfinementReport ApplyInChild(const char* program) const noexcept = 0;

 protected:
  ~ChildConfinement() = default;
};

// A descriptor the child gets, at 3, 4, ... in the order given: one of this
// process's own (`fd`), or a file the child opens itself just before exec
// (`path`, with `flags`), so that this process never has that file open.
struct HandedDescriptor {
  int fd = -1;
  const char* path = nullptr;
  int flags = 0;
};

inline constexpr std::size_t kMaxHandedDescriptors = 8;

// Starts arguments[0] (a path, not searched for) with `arguments` as its
// argument vector. Standard input, output and error are /dev/null, the
// handed descriptors are 3 onwards, and no other descriptor is passed on;
// the environment and the current folder are this process's; signal mask and
// dispositions start from the defaults. With a confinement, the child applies
// it just before exec (after the handed files are open).
// Returns the child's process id, or -1 with errno set when it could not be
// started (missing, not executable, no interpreter, a handed file that
// could not be opened, refused by the sandbox, or a confinement that could
// not be completed).
// `applied`, when given, gets what the confinement found in force.
// `niceness` above 0 lowers the child's CPU priority by that much (for work
// ahead of the row the user waits for); the child cannot raise it again.
pid_t StartChildProcess(const std::vector<std::string>& arguments, const std::vector<HandedDescriptor>& handed = {},
                        const ChildConfinement* confinement = nullptr, ConfinementReport* applied = nullptr,
                        int niceness = 0);

// A process descriptor for `child`, readable (POLLIN) once it has ended; -1
// where the kernel or a sandbox refuses one (then check ChildHasEnded after
// short pauses).
int OpenProcessDescriptor(pid_t child);

// Whether `child` has ended, leaving it unreaped.
bool ChildHasEnded(pid_t child);

// Kills whatever is left in the child's group (and the child itself unless it
// has ended by itself), reaps it and returns its wait status; -1 when there
// was nothing to reap.
int KillAndReap(pid_t child, bool endedByItself);

}  // namespace ulvenar
