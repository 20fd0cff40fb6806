// Waiting on descriptors: returns once any of them is readable (a process
// descriptor of an ended child, a raised stop token, a pipe with data) or
// `bound` has passed, whichever comes first; an empty list just waits. The
// caller looks again at what it waits for: a signal or a spurious wake-up
// also ends the wait.
#pragma once

#include <chrono>
#include <vector>

namespace ulvenar {

void WaitUntilReadable(const std::vector<int>& descriptors, std::chrono::milliseconds bound) noexcept;

}  // namespace ulvenar
