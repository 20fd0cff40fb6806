#include "SyscallFilter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <iterator>

namespace ulvenar {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;
#endif

constexpr long kAllowed[] = {
    // Files: its raw file in, its TIFF out, the libraries and the zone data at start.
    SYS_read,
    SYS_write,
    SYS_pread64,
    SYS_pwrite64,
    SYS_readv,
    SYS_writev,
    SYS_lseek,
    SYS_openat,
    SYS_close,
    SYS_newfstatat,
    SYS_fstat,
    SYS_statx,
    SYS_faccessat,
    SYS_faccessat2,
    SYS_readlinkat,
    SYS_getcwd,
    SYS_fcntl,
    SYS_dup,
    SYS_dup3,
    SYS_fsync,
    SYS_fdatasync,
#ifdef SYS_open
    SYS_open,
    SYS_stat,
    SYS_lstat,
    SYS_access,
    SYS_readlink,
    SYS_dup2,
#endif
    // Memory.
    SYS_brk,
    SYS_mmap,
    SYS_munmap,
    SYS_mremap,
    SYS_mprotect,
    SYS_madvise,
    // The C library's start and end.
    SYS_execve,
    SYS_exit,
    SYS_exit_group,
    SYS_arch_prctl,
    SYS_set_tid_address,
    SYS_set_robust_list,
    SYS_rseq,
    SYS_prlimit64,
    SYS_getrandom,
    SYS_futex,
    SYS_rt_sigaction,
    SYS_rt_sigprocmask,
    SYS_rt_sigreturn,
    SYS_sigaltstack,
    SYS_sched_yield,
    SYS_sched_getaffinity,
    SYS_uname,
    // Who and when it is.
    SYS_getpid,
    SYS_gettid,
    SYS_getuid,
    SYS_geteuid,
    SYS_getgid,
    SYS_getegid,
    SYS_clock_gettime,
    SYS_clock_getres,
    SYS_gettimeofday,
    SYS_clock_nanosleep,
    SYS_nanosleep,
#ifdef SYS_time
    SYS_time,
#endif
};

sock_filter Statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
  return BPF_JUMP(code, k, ifTrue, ifFalse);
}

constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// Loads the low 32 bits of argument `index` (a process id fits in them).
sock_filter LoadArgument(int index) {
  return Statement(BPF_LD | BPF_W | BPF_ABS,
                   static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                              sizeof(std::uint64_t) * static_cast<std::size_t>(index)));
}

// Appends statements to a fixed array.
class Program {
 public:
  explicit Program(sock_filter (&out)[kMaxFilterLength]) : out_(out) {}
  void push_back(const sock_filter& statement) noexcept { out_[length_++] = statement; }
  std::size_t size() const noexcept { return length_; }

 private:
  sock_filter (&out_)[kMaxFilterLength];
  std::size_t length_ = 0;
};

static_assert(2 * std::size(kAllowed) + 32 <= kMaxFilterLength);

}  // namespace

std::size_t WriteDecoderSyscallFilter(pid_t self, sock_filter (&out)[kMaxFilterLength]) noexcept {
  if (kArchitecture == 0) return 0;
  const auto own = static_cast<std::uint32_t>(self);
  Program program(out);
  // A call through another architecture's numbers would dodge the list.
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, kRefuse));
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // The x32 numbers of the same calls.
  program.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  program.push_back(Statement(BPF_RET | BPF_K, kRefuse));
#endif
  for (const long call : kAllowed) {
    program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  // tgkill(self, ...): abort() and raise() signal the process itself.
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 0, 4));
  program.push_back(LoadArgument(0));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, own, 0, 1));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(Statement(BPF_RET | BPF_K, kRefuse));
  // kill(self or 0, ...): itself, or its own group.
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 0, 5));
  program.push_back(LoadArgument(0));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, own, 1, 0));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(Statement(BPF_RET | BPF_K, kRefuse));
  program.push_back(Statement(BPF_RET | BPF_K, kRefuse));  // every other call
  return program.size();
}

}  // namespace ulvenar
