// How much memory the system could hand this process now. Read afresh on
// every call, never cached: what is available changes while the program runs.
// Nothing here allocates or throws, so it may be asked before any large
// allocation.
//
// AvailableMemoryBytes is the kernel's MemAvailable estimate (free memory plus
// what can be reclaimed without swapping); when /proc/meminfo cannot be read
// it is physical memory, and when that is unknown too, no limit at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ulvenar {

std::uint64_t AvailableMemoryBytes() noexcept;

// MemAvailable from /proc/meminfo, in bytes; nothing when unreadable.
std::optional<std::uint64_t> ReadMemAvailable() noexcept;

// The "MemAvailable:" line of a /proc/meminfo text, in bytes; nothing when the
// line is missing or is not a count of kB that fits in 64 bits.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) noexcept;

// Installed memory; the largest 64-bit value when it cannot be found out.
std::uint64_t PhysicalMemoryBytes() noexcept;

}  // namespace ulvenar
