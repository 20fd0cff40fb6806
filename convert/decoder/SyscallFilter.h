// The system calls the decoder may make, as a seccomp program. The decoder
// reads its raw file, writes one TIFF and ends: the list below is what it and
// the C library's start-up and exit were seen to call (strace over the raw
// fixtures and the malformed samples), widened only by calls of the same
// harmless kinds (memory, time, file metadata, its own signals). Everything
// else (sockets, ptrace, mount, keyctl, bpf, process_vm_*, fork, ...) fails
// with EPERM instead of killing it, so a refusal is a failed decode, not a
// crash report.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>

namespace ulvenar {

// Room enough for the whole program.
inline constexpr std::size_t kMaxFilterLength = 256;

// Writes the program for a process whose id is `self` into `out` and returns
// its length: kill and tgkill are allowed only towards itself (and kill
// towards its own group), so no other process can be signalled. 0 on an
// architecture this program has no list for. Allocates nothing and calls
// nothing, so that a child can build it between fork and exec.
std::size_t WriteDecoderSyscallFilter(pid_t self, sock_filter (&out)[kMaxFilterLength]) noexcept;

}  // namespace ulvenar
