/*
 * Runs one decoder on a scratch copy of the raw file, from start to outcome. The constructor
 * copies and starts, the owner then calls Poll until it returns true, and Kill or the destructor
 * ends a run that is still going. Each way of ending a started child passes through End, which
 * reaps it and fills in the outcome.
 */
#include "DecoderJob.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ChildProcess.h"
#include "DecoderSandbox.h"
#include "FileCopy.h"
#include "FileQueries.h"

namespace ulvenar {
namespace {

DecoderTiff WhatWasLeft(const std::string& tiffPath) {
  const std::int64_t size = FileExists(tiffPath) ? QueryFileSize(tiffPath) : -1;
  if (size < 0) return DecoderTiff::None;
  return size == 0 ? DecoderTiff::Empty : DecoderTiff::Left;
}

}  // namespace

DecoderJob::DecoderJob(const DecoderProgram& program, const DecoderSlot& slot, const std::string& sourceFile,
                       const RunLimits& limits, const StopToken& stop, int niceness)
    : slot_(slot), stop_(stop) {
  slot.DeleteTempFiles();
  // A scratch file: syncing it to disk would only cost time.
  CopyFileReplacing(sourceFile, slot.rawPath, Durability::Scratch, &stop.Flag());
  // A stop during the copy may have cut it short, so no decoder is started on it.
  if (stop.Requested()) {
    outcome_.end = DecoderEnd::Stopped;
    return;
  }
  // A failed size query becomes 0; cast directly, a -1 would turn into a huge size and inflate the
  // limits.
  const auto rawBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(QueryFileSize(slot.rawPath), 0));
  const DecoderSandbox sandbox(program.path, slot.folder, LimitsForRaw(limits, rawBytes), program.sandbox);
  child_ = StartChildProcess({program.path, "-T", slot.rawPath}, {},
                             program.confinement == DecoderConfinement::Sandboxed ? &sandbox : nullptr,
                             &outcome_.confinement, niceness);
  if (child_ < 0) {
    outcome_.startError = errno;
    return;
  }
  descriptor_ = OpenProcessDescriptor(child_);
  // The wait is counted from here, so time spent copying is not charged to the decoder.
  deadline_ = std::chrono::steady_clock::now() + limits.decoderWait;
}

DecoderJob::~DecoderJob() {
  if (!Over()) End(false, DecoderEnd::Stopped);
}

bool DecoderJob::Poll() {
  if (Over()) return true;
  // An ended decoder wins over a stop or a bound met at the same moment: its verdict is known.
  if (ChildHasEnded(child_)) {
    End(true, DecoderEnd::Exited);
  } else if (stop_.Requested()) {
    End(false, DecoderEnd::Stopped);
  } else if (std::chrono::steady_clock::now() >= deadline_) {
    End(false, DecoderEnd::TimedOut);
  }
  return Over();
}

void DecoderJob::Kill() {
  if (!Over()) End(false, DecoderEnd::Stopped);
}

void DecoderJob::End(bool endedByItself, DecoderEnd whenKilled) {
  // The pid is forgotten right after the reap, because the system may then give it to another
  // process.
  const int status = KillAndReap(child_, endedByItself);
  child_ = -1;
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  // A killed decoder may have left a partial TIFF, so what it left is not reported.
  if (!endedByItself) {
    outcome_.end = whenKilled;
    return;
  }
  if (status != -1 && WIFSIGNALED(status)) {
    outcome_.end = DecoderEnd::Signalled;
    outcome_.signal = WTERMSIG(status);
  } else {
    outcome_.end = DecoderEnd::Exited;
    // An exit status of -1 means the child could not be reaped or gave no exit code.
    outcome_.exitStatus = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  outcome_.tiff = WhatWasLeft(slot_.tiffPath);
}

}  // namespace ulvenar
