#include "OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace ulvenar {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string RandomHex() {
  static std::mt19937_64 generator{std::random_device{}() ^ static_cast<unsigned long long>(getpid())};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& targetPath) {
  Discard();
  failed_ = false;
  used_ = 0;
  targetPath_ = targetPath;
  const std::string folder = FolderOf(targetPath);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + ".ulvenar-" + RandomHex() + ".part";
    // 0666 lets the umask decide, so the output gets the user's usual permissions.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      tempPath_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (used_ + size > kBufferSize) {
    if (!Flush()) return false;
    // Large blocks go straight to the file instead of through the buffer.
    if (size >= kBufferSize) {
      if (!WriteAll(fd_, bytes, size)) failed_ = true;
      return !failed_;
    }
  }
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  std::memcpy(buffer_.data() + used_, bytes, size);
  used_ += size;
  return true;
}

bool OutputFile::Flush() {
  if (used_ > 0 && !WriteAll(fd_, buffer_.data(), used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  bool ok = Flush();
  const int fd = fd_;
  fd_ = -1;
  // close() can report a deferred write error (NFS, quota); it must be checked.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) ok = false;
  if (ok) {
    tempPath_.clear();
    return true;
  }
  ::unlink(tempPath_.c_str());
  tempPath_.clear();
  return false;
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

}  // namespace ulvenar
