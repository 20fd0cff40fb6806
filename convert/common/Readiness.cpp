/*
 * Asks one poll call for input on the whole list; poll skips negative entries, so a -1 never wakes
 * it.
 */
#include "Readiness.h"

#include <poll.h>

namespace ulvenar {

void WaitUntilReadable(const std::vector<int>& descriptors, std::chrono::milliseconds bound) noexcept {
  std::vector<pollfd> watched;
  watched.reserve(descriptors.size());
  for (const int descriptor : descriptors) watched.push_back({descriptor, POLLIN, 0});
  ::poll(watched.data(), watched.size(), static_cast<int>(bound.count()));
}

}  // namespace ulvenar
