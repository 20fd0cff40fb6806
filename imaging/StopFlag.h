// A request to stop writing, made once and never undone. An output opened
// with a stop flag fails at its next step once the flag is raised: its
// temporary file goes and its target stays as it was. Raising it is
// async-signal-safe (one lock-free atomic store), so a termination signal's
// handler may raise it while writers run on other threads.
#pragma once

#include <atomic>

namespace ulvenar {

class StopFlag {
 public:
  void Raise() noexcept { raised_.store(true); }
  bool Raised() const noexcept { return raised_.load(); }

 private:
  std::atomic<bool> raised_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");
};

}  // namespace ulvenar
