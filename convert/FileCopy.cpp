#include "FileCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "OutputFile.h"

namespace ulvenar {

bool CopyFileReplacing(const std::string& sourcePath, const std::string& targetPath) noexcept {
  try {
    const int in = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    OutputFile out;
    bool ok = out.Open(targetPath);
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
