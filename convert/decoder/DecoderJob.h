// One decoder process from its start to its reaping: "decode this raw file,
// tell me how it ended". A job copies the raw file into its slot, starts the
// decoder on the copy (confined by its sandbox), offers a descriptor to poll,
// ends it at the run's wait or when the run is stopped, and says how it ended.
// It is the one owner of its process: destroyed on any way out, it kills the
// decoder with everything it started and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "ChildProcess.h"
#include "DecoderSandbox.h"
#include "DecoderSlot.h"
#include "RunLimits.h"
#include "StopToken.h"

namespace ulvenar {

// How the decoder runs: inside its sandbox (DecoderSandbox.h), or free, for
// tests whose stand-in decoders are shell scripts that run other programs
// and read the tests' own files.
enum class DecoderConfinement { Sandboxed, Unconfined };

struct DecoderProgram {
  std::string path;  // the program's folder + "dcraw"
  DecoderConfinement confinement = DecoderConfinement::Sandboxed;
  SandboxPolicy sandbox;  // the layers used when Sandboxed
};

enum class DecoderEnd {
  NotStarted,  // the process could not be created; startError says why
  Exited,      // ended by itself with exitStatus
  Signalled,   // ended by a signal: a crash, or a limit of its sandbox
  TimedOut,    // still running at the run's wait: killed
  Stopped,     // the run was stopped: killed, or never started
};

// What the decoder left at the slot's TIFF path once it ended by itself, by
// its size alone: whether it is a whole picture is for the writer program to
// judge, which alone reads a decoder's file.
enum class DecoderTiff { None, Empty, Left };

struct DecoderOutcome {
  DecoderEnd end = DecoderEnd::NotStarted;
  int exitStatus = 0;
  int signal = 0;
  int startError = 0;
  DecoderTiff tiff = DecoderTiff::None;
  ConfinementReport confinement;  // what took effect, as the child told it

  // Only a decoder that exited with status 0 can have left a TIFF to work
  // on: one that failed a write (a full disk) exits non-zero, and one killed
  // by a signal may have been cut off mid-write. A TIFF that is cut all the
  // same counts as left: its writer refuses it, and the row's output fails.
  bool LeftATiff() const { return end == DecoderEnd::Exited && exitStatus == 0 && tiff == DecoderTiff::Left; }
};

class DecoderJob {
 public:
  // Removes what the slot held, copies `sourceFile` to its raw path (a failed
  // copy leaves no raw file, and the decoder's failure says so) and starts
  // the decoder on it, on this thread: a decoder dies with the thread that
  // started it. Nothing is started for a stopped run. `niceness` lowers the
  // decoder's CPU priority (StartChildProcess).
  DecoderJob(const DecoderProgram& program, const DecoderSlot& slot, const std::string& sourceFile,
             const RunLimits& limits, const StopToken& stop, int niceness = 0);
  ~DecoderJob();
  DecoderJob(const DecoderJob&) = delete;
  DecoderJob& operator=(const DecoderJob&) = delete;

  // Readable (POLLIN) once the decoder has ended; -1 once the job is over,
  // or when the kernel gives no process descriptor (then Poll after pauses).
  int Descriptor() const { return descriptor_; }
  // Moves the job on without waiting: an ended decoder is reaped and its
  // TIFF judged; one still running when the run is stopped, or past the
  // run's wait, is killed and reaped. True once the job is over.
  bool Poll();
  // Kills and reaps a decoder still running: Stopped.
  void Kill();
  bool Over() const { return child_ < 0; }
  // How it ended; meaningful once Over().
  const DecoderOutcome& Outcome() const { return outcome_; }

 private:
  void End(bool endedByItself, DecoderEnd whenKilled);

  const DecoderSlot& slot_;
  const StopToken& stop_;
  pid_t child_ = -1;
  int descriptor_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  DecoderOutcome outcome_;
};

}  // namespace ulvenar
