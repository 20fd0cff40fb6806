// Landlock as a process confines itself with it: every right the kernel's ABI
// knows is handled, so that whatever no rule grants is refused (files; TCP
// bind and connect from ABI 4; signals to other domains and abstract Unix
// sockets from ABI 6). Used between fork and exec by the decoder's sandbox and
// at the start of the writer program, before either reads a byte it was
// given: plain system calls only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulvenar {

// The rights' numbers, fixed by the kernel's interface (the headers here may
// predate the newer ones).
namespace landlock {
inline constexpr std::uint64_t kExecute = 1ULL << 0;
inline constexpr std::uint64_t kWriteFile = 1ULL << 1;
inline constexpr std::uint64_t kReadFile = 1ULL << 2;
inline constexpr std::uint64_t kReadDir = 1ULL << 3;
inline constexpr std::uint64_t kRemoveFile = 1ULL << 5;
inline constexpr std::uint64_t kMakeReg = 1ULL << 8;
inline constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
}  // namespace landlock

inline constexpr int kNewestLandlockAbi = 7;

// A path and the rights granted beneath it (a file's own rights for a file).
struct LandlockRule {
  const char* path;
  std::uint64_t access;
};

// The Landlock ABI this kernel offers; 0 without Landlock.
int LandlockAbi() noexcept;

// Restricts the calling thread (and what it starts afterwards) under the
// newest ABI up to `abiCap` that the kernel offers, granting the rules and
// nothing else; a rule's path missing on this system is left out. Returns the
// ABI in force, 0 when nothing was restricted (no Landlock, or a cap of 0).
// The caller must have set no_new_privs.
int RestrictWithLandlock(int abiCap, const LandlockRule* rules, std::size_t ruleCount) noexcept;

}  // namespace ulvenar
