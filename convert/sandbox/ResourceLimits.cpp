/*
 * Narrows the soft and hard limits independently, counting RLIM_INFINITY as above any value: soft
 * 10 and hard 100 with value 50 become 10 and 50.
 */
#include "ResourceLimits.h"

#include <sys/resource.h>

namespace ulvenar {

bool NarrowResourceLimit(int resource, std::uint64_t value) noexcept {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return false;
  const rlim_t wanted = static_cast<rlim_t>(value);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) limit.rlim_cur = wanted;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) limit.rlim_max = wanted;
  return ::setrlimit(resource, &limit) == 0;
}

}  // namespace ulvenar
