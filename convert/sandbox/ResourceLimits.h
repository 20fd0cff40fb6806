// A limit a confined process sets on itself (CPU time, address space, file
// size, core dumps): only ever narrowed, so that a lower bound set from
// outside stays. A plain system call, for between fork and exec too.
#pragma once

#include <cstdint>

namespace ulvenar {

// Lowers both the soft and the hard limit of `resource` to `value` where they
// are higher. False when it could not be set.
bool NarrowResourceLimit(int resource, std::uint64_t value) noexcept;

}  // namespace ulvenar
