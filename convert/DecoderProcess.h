// Starting the external decoder and waiting for it, with a bound.
//
// The decoder gets an argument vector, never a shell command line, so a path
// with spaces, quotes, "$(...)" or any other byte reaches it unchanged, at any
// length. It leads a process group of its own: whatever it starts is ended
// with it, and nothing it started outlives the wait. It is also killed by the
// kernel when the thread that started it ends, so a crash or a SIGKILL of this
// program never leaves a decoder running: start it from a thread that lives
// as long as the wait (the user-interface thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ulvenar {

class DecoderSandbox;

// Starts arguments[0] (a path, not searched for) with `arguments` as its
// argument vector. Standard input, output and error are /dev/null and no
// other descriptor is passed on; the environment and the current folder are
// this process's; signal mask and dispositions start from the defaults.
// With a sandbox, the child is confined by it just before exec.
// Returns the child's process id, or -1 with errno set when it could not be
// started (missing, not executable, no interpreter, or refused by the sandbox).
pid_t StartDecoderProcess(const std::vector<std::string>& arguments, const DecoderSandbox* sandbox = nullptr);

// How a decoder run ended. Only Succeeded (exit status 0) can have left a
// whole TIFF: a decoder that failed a write (a full disk) exits non-zero, and
// one killed by a signal (SIGXFSZ, SIGSEGV) may have been cut off mid-write.
enum class DecoderEnd {
  Succeeded,  // exited with status 0
  Failed,     // exited with another status, or was ended by a signal
  TimedOut,   // still running at the bound, killed
  Stopped,    // the stop descriptor became readable first, killed
};

// How the wait sleeps. A process descriptor (pidfd) lets the wait block in
// poll() until the child ends; where the kernel or a sandbox refuses one, the
// wait falls back to checking every few milliseconds.
enum class WaitMethod { ProcessDescriptor, ShortSleeps };

// Blocks until `child` ends, `timeout` has passed, or `stopDescriptor` (when
// not -1) becomes readable. Before returning, every process still in the
// child's group is killed (SIGKILL) and the child is reaped, so no zombie and
// no stray helper is left whichever way it went.
DecoderEnd WaitForDecoder(pid_t child, std::chrono::milliseconds timeout,
                          WaitMethod method = WaitMethod::ProcessDescriptor, int stopDescriptor = -1);

// The pieces of that wait, for a wait that watches several decoders at once.
//
// A process descriptor for `child`, readable (POLLIN) once it has ended; -1
// where the kernel or a sandbox refuses one (then check DecoderHasEnded after
// short pauses).
int OpenProcessDescriptor(pid_t child);
// Whether `child` has ended, leaving it unreaped.
bool DecoderHasEnded(pid_t child);
// Kills whatever is left in the child's group (and the child itself unless it
// has ended), reaps it, and says how it ended: from its exit status when it
// had ended by itself, otherwise `whenKilled` (TimedOut or Stopped).
DecoderEnd EndDecoder(pid_t child, bool endedByItself, DecoderEnd whenKilled);

}  // namespace ulvenar
