#include "TerminationRequest.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "OutputFile.h"

namespace ulvenar {
namespace {

std::atomic<bool> requested{false};
std::atomic<int> descriptor{-1};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

}  // namespace

void PrepareTerminationRequests() {
  if (descriptor.load() >= 0) return;
  const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0) return;  // the flag alone still stops the run at its next step
  int expected = -1;
  if (!descriptor.compare_exchange_strong(expected, made)) {
    ::close(made);
    return;
  }
  // A request made before the descriptor existed must still wake a poll.
  if (requested.load()) RequestTermination();
}

void RequestTermination() noexcept {
  const int savedErrno = errno;
  requested.store(true);
  AbandonAllOutputs();
  const int fd = descriptor.load();
  if (fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  }
  errno = savedErrno;
}

bool TerminationRequested() noexcept { return requested.load(); }

int TerminationDescriptor() noexcept { return descriptor.load(); }

}  // namespace ulvenar
