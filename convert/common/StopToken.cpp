#include "StopToken.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ulvenar {

StopToken::StopToken() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopToken::~StopToken() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void StopToken::Request() noexcept {
  const int savedErrno = errno;
  // The flag first: whoever wakes on the descriptor must find it raised.
  flag_.Raise();
  if (descriptor_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(descriptor_, &one, sizeof one);
  }
  errno = savedErrno;
}

}  // namespace ulvenar
