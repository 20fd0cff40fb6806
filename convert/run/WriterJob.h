// One writer process from its start to its reaping: "write this row's output
// from its decoder's TIFF, tell me how it ended", or for the sandbox's
// self-check only "is this TIFF whole?". The job makes the output's temporary
// file beside the output and keeps it (OutputFile); the writer program
// (ulvenar-writer) is started with the TIFF, which its own process opens, a
// pipe for its verdict and that temporary file, confines itself, writes and
// says how it ended. This process reads no byte of the TIFF or the picture:
// it moves descriptors, and at the row's turn syncs and renames the file.
//
// The job is the one owner of its process: destroyed on any way out, it kills
// the writer and reaps it, and an output never taken is removed. A writer that
// crashes or meets a limit is that row's failure alone.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "DecoderSandbox.h"
#include "OutputFile.h"
#include "OutputFormats.h"
#include "PreparedOutput.h"
#include "RunLimits.h"
#include "Sha256.h"
#include "StopToken.h"
#include "WriterVerdict.h"

namespace ulvenar {

// The SHA-256 of the writer program built with this run (WriterDigest.h).
Sha256Digest BundledWriterDigest();

struct WriterProgram {
  std::string path;  // the program's folder + "ulvenar-writer"
  // The session's sandbox: the writer takes its Landlock ABI and, where it
  // is in use, the file namespace; its own filter always applies.
  SandboxPolicy sandbox;
  // What the outputs' hidden temporary names carry, where they have names:
  // the run's process (OwnProcessMark), for the clean-up after a kill.
  std::string outputOwner;
};

class WriterJob {
 public:
  // Starts the writer on `tiffPath`: writing `format` into a new temporary
  // file beside `outputPath`, or with no format judging the TIFF alone.
  // Nothing is started for a stopped run. `niceness` lowers the writer's CPU
  // priority (StartChildProcess).
  WriterJob(const WriterProgram& program, const std::string& tiffPath, const OutputFormat* format,
            const std::string& outputPath, const RunLimits& limits, const StopToken& stop, int niceness = 0);
  ~WriterJob();
  WriterJob(const WriterJob&) = delete;
  WriterJob& operator=(const WriterJob&) = delete;

  // Readable (POLLIN) once the writer has ended; -1 once the job is over, or
  // when the kernel gives no process descriptor (then Poll after pauses).
  int Descriptor() const { return descriptor_; }
  // Moves the job on without waiting: an ended writer is reaped and its
  // verdict read; one still running when the run is stopped is killed. True
  // once the job is over.
  bool Poll();
  void Kill();
  bool Over() const { return child_ < 0; }

  // Once over: how it ended (a writer that said nothing: why it ended).
  const WriterVerdict& Verdict() const { return verdict_; }
  // Once over: the output, written in full under its temporary name and
  // left for CommitOutput, or why not.
  PreparedOutput TakeOutput();

 private:
  void End(bool endedByItself);

  const StopToken& stop_;
  std::unique_ptr<OutputFile> output_;
  pid_t child_ = -1;
  int descriptor_ = -1;
  int verdictFd_ = -1;  // the read end of the verdict pipe
  std::string said_;
  WriterVerdict verdict_;
};

}  // namespace ulvenar
