#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

}  // namespace

WriteResult CopyFileReplacing(const std::string& sourcePath, const std::string& targetPath,
                              Durability durability) noexcept {
  try {
    // Only a regular file is copied: opening a FIFO would wait for a writer
    // forever and a device such as /dev/zero never ends. O_NONBLOCK lets the
    // open return so that the kind can be checked; the reads then block as usual.
    SourceFile in(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.Descriptor() < 0) return WriteResult::LoadFailed(SystemCallFailure("open", errno));
    struct stat info {};
    if (::fstat(in.Descriptor(), &info) != 0) return WriteResult::LoadFailed(SystemCallFailure("fstat", errno));
    if (!S_ISREG(info.st_mode)) return WriteResult::Refused("the source is not a regular file");
    if (::fcntl(in.Descriptor(), F_SETFL, O_RDONLY) != 0)
      return WriteResult::LoadFailed(SystemCallFailure("fcntl", errno));

    OutputFile out;
    if (!out.Open(targetPath, durability)) return WriteResult::SinkFailed(out.FailureReason());
    std::vector<unsigned char> block(4 << 20);
    for (;;) {
      const ssize_t got = ::read(in.Descriptor(), block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return WriteResult::LoadFailed(SystemCallFailure("read", errno));
      if (got == 0) break;
      if (!out.Write(block.data(), static_cast<std::size_t>(got))) return WriteResult::SinkFailed(out.FailureReason());
    }
    in.Close();
    if (!out.Commit()) return WriteResult::SinkFailed(out.FailureReason());
    return WriteResult::Written();
  } catch (...) {
    return WriteResult::OutOfMemory();
  }
}

}  // namespace ulvenar
