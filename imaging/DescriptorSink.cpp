#include "DescriptorSink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "WriteResult.h"

namespace ulvenar {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

// 0 when every byte went out; else the failed write's errno, or -1 for a
// write that took nothing without saying why.
int WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return -1;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

bool DescriptorSink::Fail(const char* call, int error) {
  if (failedCall_ == nullptr) {
    failedCall_ = call;
    failedErrno_ = error;
  }
  return false;
}

bool DescriptorSink::WriteFailed(int error) {
  return error > 0 ? Fail("write", error) : Fail("write took no bytes", 0);
}

std::string DescriptorSink::FailureReason() const {
  if (failedCall_ == nullptr) return std::string();
  if (failedErrno_ == 0) return failedCall_;
  return SystemCallFailure(failedCall_, failedErrno_);
}

bool DescriptorSink::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return Fail("not open", 0);
  if (Failed()) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (used_ + size > kBufferSize) {
    if (!Flush()) return false;
    // Large blocks go straight to the file instead of through the buffer.
    if (size >= kBufferSize) {
      if (const int error = WriteAll(fd_, bytes, size); error != 0) return WriteFailed(error);
      return true;
    }
  }
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  std::memcpy(buffer_.data() + used_, bytes, size);
  used_ += size;
  return true;
}

bool DescriptorSink::Flush() {
  if (used_ > 0 && !Failed()) {
    if (const int error = WriteAll(fd_, buffer_.data(), used_); error != 0) WriteFailed(error);
  }
  used_ = 0;
  return !Failed();
}

bool DescriptorSink::WriteAllOf(int sourceFd, const StopFlag* stop) {
  if (fd_ < 0) return Fail("not open", 0);
  if (!Flush()) return false;
  const auto stopped = [stop] { return stop != nullptr && stop->Raised(); };
  // In the kernel first: no copy through this process's memory.
  for (;;) {
    if (stopped()) return Fail("abandoned", 0);
    const ssize_t copied = ::copy_file_range(sourceFd, nullptr, fd_, nullptr, std::size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return true;
    if (errno == EINTR) continue;
    // Not between these file systems (or not on this kernel): copy through a buffer.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return errno == EBADF ? Fail("read", errno) : WriteFailed(errno);
  }
  std::vector<unsigned char> block(std::size_t{4} << 20);
  for (;;) {
    if (stopped()) return Fail("abandoned", 0);
    const ssize_t got = ::read(sourceFd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("read", errno);
    if (got == 0) return true;
    if (!Write(block.data(), static_cast<std::size_t>(got))) return false;
  }
}

}  // namespace ulvenar
