#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ulvenar {

bool CopyFileReplacing(const std::string& sourcePath, const std::string& targetPath,
                       Durability durability) noexcept {
  try {
    // Only a regular file is copied: opening a FIFO would wait for a writer
    // forever and a device such as /dev/zero never ends. O_NONBLOCK lets the
    // open return so that the kind can be checked; the reads then block as usual.
    const int in = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(in, F_SETFL, O_RDONLY) != 0) {
      ::close(in);
      return false;
    }
    OutputFile out;
    bool ok = out.Open(targetPath, durability);
    std::vector<unsigned char> block(ok ? 4 << 20 : 0);
    while (ok) {
      const ssize_t got = ::read(in, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      ok = out.Write(block.data(), static_cast<std::size_t>(got));
    }
    ::close(in);
    return ok && out.Commit();
  } catch (...) {
    return false;
  }
}

}  // namespace ulvenar
