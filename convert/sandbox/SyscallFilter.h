// The system calls the decoder may make, as a seccomp program, in three lists
// (SyscallFilter.cpp); the writer's, below, is narrower still:
//   allowed  what the decoder and its C library's start-up and exit were seen
//            to call (strace over the raw fixtures and the malformed samples),
//            widened only by calls of the same harmless kinds (files it holds,
//            memory, time, who it is); execve only once, for its own start
//            (from the very path the child holds), kill and tgkill only
//            towards itself or its own group;
//   refused  what no decoder has any business doing: the network, new
//            processes, other processes' memory and signals, mounts and
//            namespaces, file handles, keys, bpf, perf events, kexec and
//            modules, io_uring, userfaultfd, personality, ioctl, new
//            credentials, the machine's clock and names: these answer EPERM,
//            so a decoder that tries one fails there;
//   unknown  every other call: ENOSYS. A C library that meets a call it
//            expects on newer kernels takes ENOSYS for an older kernel and
//            falls back, so a system update does not turn good raws into
//            "damaged" ones (and the self-check catches what still would).
// Nothing kills the decoder: a refusal is a failed decode, not a crash report.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace ulvenar {

// The architecture a seccomp program of this build checks calls against; 0
// where this program knows none (no filter is made there).
#if defined(__x86_64__)
inline constexpr std::uint32_t kSeccompArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kSeccompArchitecture = AUDIT_ARCH_AARCH64;
#else
inline constexpr std::uint32_t kSeccompArchitecture = 0;
#endif

// Room enough for the whole program.
inline constexpr std::size_t kMaxFilterLength = 256;

// At most this many calls may be refused besides the lists.
inline constexpr std::size_t kMaxAlsoRefused = 8;

// Writes the program for a process whose id is `self`, about to exec
// `program` (the pointer it will pass to execve), into `out` and returns its
// length. `alsoRefused` calls answer EPERM whatever the lists say: for trying
// what a refusal does. 0 on an architecture this program has no list for, or
// with too many calls to refuse. Allocates nothing and calls nothing, so that
// a child can build it between fork and exec.
std::size_t WriteDecoderSyscallFilter(pid_t self, const char* program, const long* alsoRefused,
                                      std::size_t alsoRefusedCount, sock_filter (&out)[kMaxFilterLength]) noexcept;

// The writer program's filter, for a process whose id is `self`: the calls
// of its own work on the descriptors it was handed, threads of its own, and
// nothing that names a path (open answers EPERM), starts a program or reaches
// another process; unknown calls answer ENOSYS. 0 on an architecture this
// program has no list for. Allocates nothing.
std::size_t WriteWriterSyscallFilter(pid_t self, sock_filter (&out)[kMaxFilterLength]) noexcept;

}  // namespace ulvenar
