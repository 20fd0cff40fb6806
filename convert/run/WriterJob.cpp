/*
 * Starts a writer process, watches it, and turns its exit and its words on a pipe into one
 * verdict. The constructor either leaves a running child or sets a verdict at once, in which case
 * the job is already over. Poll, Kill and the destructor all finish a running child through End,
 * which reaps it, reads the pipe and drops the output on failure. TakeOutput comes last and hands
 * the finished file to the caller.
 */
#include "WriterJob.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ChildProcess.h"
#include "FileQueries.h"
#include "WriterDigest.h"

namespace ulvenar {
namespace {

// How a writer that said nothing ended.
WriteResult WhyNothingWasSaid(int status) {
  // A status of -1 means there is no wait status, so the macros must not be applied to it.
  if (status != -1 && WIFSIGNALED(status))
    return WriteResult::Refused("the writer was ended by signal " + std::to_string(WTERMSIG(status)));
  if (status != -1 && WIFEXITED(status))
    return WriteResult::Refused("the writer exited with status " + std::to_string(WEXITSTATUS(status)) +
                                " and said nothing");
  return WriteResult::Refused("the writer could not be reaped");
}

}  // namespace

Sha256Digest BundledWriterDigest() { return kWriterSha256; }

WriterJob::WriterJob(const WriterProgram& program, const std::string& tiffPath, const OutputFormat* format,
                     const std::string& outputPath, const RunLimits& limits, const StopToken& stop, int niceness)
    : stop_(stop) {
  // On this and the other early returns child_ stays -1, so Over is true and the verdict can be
  // read straight away.
  if (stop.Requested()) {
    verdict_.result = WriteResult::Refused("the run was stopped");
    return;
  }
  if (format != nullptr) {
    output_ = std::make_unique<OutputFile>();
    // The file is opened before the process starts, because its descriptor is handed to the
    // writer.
    if (!output_->Open(outputPath, Durability::Durable, &stop.Flag(), program.outputOwner)) {
      verdict_.result = WriteResult::SinkFailed(output_->FailureReason());
      output_.reset();
      return;
    }
  }
  int verdict[2];
  if (::pipe2(verdict, O_CLOEXEC) != 0) {
    verdict_.result = WriteResult::Refused(SystemCallFailure("pipe2", errno));
    return;
  }
  // A size query that gives a negative number counts as 0, which leaves the writer the base memory
  // limit alone.
  const std::uint64_t tiffBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(QueryFileSize(tiffPath), 0));
  std::vector<std::string> arguments = {program.path, "--descriptors"};
  arguments.push_back(format != nullptr ? format->shortName : "--judge");
  arguments.insert(arguments.end(),
                   {"--landlock-abi", std::to_string(program.sandbox.landlockAbiCap), "--memory",
                    std::to_string(limits.writerMemoryBytes + limits.writerMemoryPerTiffByte * tiffBytes), "--cpu",
                    std::to_string(limits.writerCpu.count()), "--name", tiffPath});
  if (!program.sandbox.fileNamespace) arguments.push_back("--no-namespace");
  // The TIFF is opened by the writer's own process, between fork and exec.
  std::vector<HandedDescriptor> handed = {{-1, tiffPath.c_str(), O_RDONLY}, {verdict[1], nullptr, 0}};
  // The output follows the TIFF and the verdict pipe in the list, and is absent when the writer
  // only judges.
  if (output_ != nullptr) handed.push_back({output_->Descriptor(), nullptr, 0});
  child_ = StartChildProcess(arguments, handed, nullptr, nullptr, niceness);
  // Saved at once, because the close that follows may change errno.
  const int startError = errno;
  ::close(verdict[1]);
  if (child_ < 0) {
    ::close(verdict[0]);
    verdict_.result = WriteResult::Refused(SystemCallFailure("starting the writer", startError));
    output_.reset();
    return;
  }
  verdictFd_ = verdict[0];
  ::fcntl(verdictFd_, F_SETFL, O_NONBLOCK);
  descriptor_ = OpenProcessDescriptor(child_);
}

WriterJob::~WriterJob() {
  if (!Over()) End(false);
  if (verdictFd_ >= 0) ::close(verdictFd_);
}

bool WriterJob::Poll() {
  if (Over()) return true;
  // The child is checked before the stop, so a writer that has already ended keeps its own verdict
  // even if the run is stopped at the same moment.
  if (ChildHasEnded(child_)) {
    End(true);
  } else if (stop_.Requested()) {
    End(false);
  }
  return Over();
}

void WriterJob::Kill() {
  if (!Over()) End(false);
}

// Needs a running child and runs once per job, since it sets child_ to -1 and every caller tests
// Over first.
void WriterJob::End(bool endedByItself) {
  const int status = KillAndReap(child_, endedByItself);
  child_ = -1;
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  // The writer has ended: what it said is all in the pipe.
  char buffer[4096];
  // The pipe is non-blocking, so a write end still open elsewhere ends the loop with an error
  // instead of hanging it. An interrupted read is repeated. Once 64 KiB are held, further bytes
  // are read but not kept.
  for (ssize_t got; (got = ::read(verdictFd_, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (said_.size() < (1u << 16)) said_.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(verdictFd_);
  verdictFd_ = -1;
  const std::optional<WriterVerdict> told = ReadVerdict(said_);
  const bool exitedWell = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A stop outranks the words in the pipe: a killed writer's verdict is ignored even if it arrived
  // complete.
  if (!endedByItself) {
    verdict_.result = WriteResult::Refused("the run was stopped");
  } else if (!told) {
    verdict_.result = WhyNothingWasSaid(status);
  } else {
    verdict_ = *told;
    // A verdict of "written" from a writer that then failed is no output.
    if (verdict_.result && !exitedWell) verdict_.result = WhyNothingWasSaid(status);
  }
  // Every failure ends here without an output, so TakeOutput can't hand over a partly written
  // file.
  if (!verdict_.result) output_.reset();
}

PreparedOutput WriterJob::TakeOutput() {
  PreparedOutput prepared;
  prepared.result = verdict_.result;
  // Finish is called only after a good verdict, and its failure replaces that verdict in the
  // result. A job that only judged returns its result with no file.
  if (prepared.result && output_ != nullptr && output_->Finish()) {
    prepared.file = std::move(output_);
  } else if (prepared.result && output_ != nullptr) {
    prepared.result = WriteResult::SinkFailed(output_->FailureReason());
  }
  output_.reset();
  return prepared;
}

}  // namespace ulvenar
