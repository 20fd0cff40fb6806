#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "PreparedOutput.h"

namespace ulvenar {

namespace {

// The source stays open until the copy is committed or given up, whatever
// way out is taken, a thrown bad_alloc included.
class SourceFile {
 public:
  explicit SourceFile(int fd) : fd_(fd) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { Close(); }
  int Descriptor() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The copy, complete under its temporary name, not yet renamed into place.
PreparedOutput PrepareCopy(const std::string& sourcePath, const std::string& targetPath, Durability durability,
                           const StopFlag* stop) noexcept {
  PreparedOutput prepared;
  try {
    // Only a regular file is copied: opening a FIFO would wait for a writer
    // forever and a device such as /dev/zero never ends. O_NONBLOCK lets the
    // open return so that the kind can be checked; the reads then block as usual.
    SourceFile in(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info = {};
    if (in.Descriptor() < 0) {
      prepared.result = WriteResult::LoadFailed(SystemCallFailure("open", errno));
    } else if (::fstat(in.Descriptor(), &info) != 0) {
      prepared.result = WriteResult::LoadFailed(SystemCallFailure("fstat", errno));
    } else if (!S_ISREG(info.st_mode)) {
      prepared.result = WriteResult::Refused("the source is not a regular file");
    } else if (::fcntl(in.Descriptor(), F_SETFL, O_RDONLY) != 0) {
      prepared.result = WriteResult::LoadFailed(SystemCallFailure("fcntl", errno));
    } else {
      auto out = std::make_unique<OutputFile>();
      if (!out->Open(targetPath, durability, stop) || !out->WriteAllOf(in.Descriptor())) {
        // A failed read of the source is the source's fault, not the target's.
        const std::string reason = out->FailureReason();
        prepared.result =
            reason.rfind("read:", 0) == 0 ? WriteResult::LoadFailed(reason) : WriteResult::SinkFailed(reason);
      } else {
        in.Close();
        if (!out->Finish()) {
          prepared.result = WriteResult::SinkFailed(out->FailureReason());
        } else {
          prepared.result = WriteResult::Written();
          prepared.file = std::move(out);
        }
      }
    }
  } catch (...) {
    prepared.result = WriteResult::OutOfMemory();
    prepared.file.reset();
  }
  return prepared;
}

}  // namespace

WriteResult CopyFileReplacing(const std::string& sourcePath, const std::string& targetPath, Durability durability,
                              const StopFlag* stop) noexcept {
  PreparedOutput prepared = PrepareCopy(sourcePath, targetPath, durability, stop);
  return CommitOutput(prepared);
}

}  // namespace ulvenar
