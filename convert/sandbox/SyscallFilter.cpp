#include "SyscallFilter.h"

#include <linux/audit.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <iterator>

namespace ulvenar {
namespace {

// What both confined programs call: reading and writing the descriptors they
// hold, memory, the C library's run and end, and who and when they are.
// Nothing here names a path.
constexpr long kEveryProgramAllowed[] = {
    SYS_read,
    SYS_write,
    SYS_pread64,
    SYS_pwrite64,
    SYS_readv,
    SYS_writev,
    SYS_lseek,
    SYS_close,
    SYS_newfstatat,  // fstat of a descriptor goes through it (an empty path)
    SYS_fstat,
    SYS_statx,
    SYS_fcntl,
    SYS_dup,
    SYS_dup3,
    SYS_fsync,
    SYS_fdatasync,
    // Memory.
    SYS_brk,
    SYS_mmap,
    SYS_munmap,
    SYS_mremap,
    SYS_mprotect,
    SYS_madvise,
    // The C library's run and end.
    SYS_exit,
    SYS_exit_group,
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

// The decoder besides: it opens its raw file and its TIFF by name, and the
// libraries and the zone data at start.
constexpr long kAllowed[] = {
    SYS_openat,
    SYS_faccessat,
    SYS_faccessat2,
    SYS_readlinkat,
    SYS_getcwd,
#ifdef SYS_open
    SYS_open,
    SYS_stat,
    SYS_lstat,
    SYS_access,
    SYS_readlink,
    SYS_dup2,
#endif
    // The C library's start (execve: see WriteDecoderSyscallFilter).
    SYS_arch_prctl,
    SYS_set_tid_address,
};

// Calls no decoder has any business making, whatever its C library: they
// reach the network, other processes, the kernel's own state or new
// privileges. Each answers EPERM, so a decoder that tries one fails there.
// (A call that does not exist on this architecture is left out.)
constexpr long kRefused[] = {
    // The network and other programs' sockets.
    __NR_socket,
    __NR_socketpair,
    __NR_connect,
    __NR_bind,
    __NR_listen,
    __NR_accept,
    __NR_accept4,
    __NR_sendto,
    __NR_recvfrom,
    __NR_sendmsg,
    __NR_recvmsg,
    __NR_sendmmsg,
    __NR_recvmmsg,
    __NR_shutdown,
    __NR_getsockopt,
    __NR_setsockopt,
    __NR_getsockname,
    __NR_getpeername,
    // New processes and reaching into others.
    __NR_clone,
    __NR_clone3,
    __NR_execveat,
    __NR_ptrace,
    __NR_process_vm_readv,
    __NR_process_vm_writev,
    __NR_kcmp,
    __NR_pidfd_open,
    __NR_pidfd_getfd,
    __NR_pidfd_send_signal,
    __NR_tkill,
    __NR_rt_sigqueueinfo,
    __NR_rt_tgsigqueueinfo,
#ifdef __NR_fork
    __NR_fork,
    __NR_vfork,
#endif
    // Mounts, namespaces and file handles that step around paths.
    __NR_mount,
    __NR_umount2,
    __NR_pivot_root,
    __NR_chroot,
    __NR_unshare,
    __NR_setns,
    __NR_move_mount,
    __NR_open_tree,
    __NR_fsopen,
    __NR_fsconfig,
    __NR_fsmount,
    __NR_fspick,
    __NR_mount_setattr,
    __NR_name_to_handle_at,
    __NR_open_by_handle_at,
    // The kernel's keys, programs, events, modules, rings and fault handling.
    __NR_keyctl,
    __NR_add_key,
    __NR_request_key,
    __NR_bpf,
    __NR_perf_event_open,
    __NR_kexec_load,
    __NR_kexec_file_load,
    __NR_init_module,
    __NR_finit_module,
    __NR_delete_module,
    __NR_io_uring_setup,
    __NR_io_uring_enter,
    __NR_io_uring_register,
    __NR_userfaultfd,
    __NR_personality,
    __NR_fanotify_init,
    // Devices and terminals (a keystroke pushed into a terminal), and who it is.
    __NR_ioctl,
    __NR_setuid,
    __NR_setgid,
    __NR_setreuid,
    __NR_setregid,
    __NR_setresuid,
    __NR_setresgid,
    __NR_setgroups,
    __NR_setfsuid,
    __NR_setfsgid,
    __NR_capset,
    // The machine's state.
    __NR_reboot,
    __NR_swapon,
    __NR_swapoff,
    __NR_sethostname,
    __NR_setdomainname,
    __NR_settimeofday,
    __NR_clock_settime,
    __NR_adjtimex,
    __NR_clock_adjtime,
    __NR_acct,
    __NR_quotactl,
    __NR_syslog,
    __NR_vhangup,
#ifdef __NR_iopl
    __NR_iopl,
    __NR_ioperm,
#endif
};

// The writer besides: it holds its descriptors and names no path; the
// threads of the PNG writer's deflate are let through by clone's own rule.
constexpr long kWriterAllowed[] = {
    SYS_preadv,
    SYS_copy_file_range,
    SYS_ftruncate,  // the benchmarks write one file again and again
    SYS_sysinfo,
};

// Besides what no decoder may do either: naming a file, and starting a program.
constexpr long kWriterRefused[] = {
    __NR_openat, __NR_openat2, __NR_execve,
#ifdef __NR_open
    __NR_open,   __NR_creat,
#endif
};

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr std::uint32_t kUnknown = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

sock_filter Statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }

std::uint32_t ArgumentOffset(int index, bool high) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                    sizeof(std::uint64_t) * static_cast<std::size_t>(index) + (high ? 4 : 0));
}

// Builds the program in a fixed array: forward jumps to the shared returns are
// written with a placeholder and patched once the returns' places are known.
class Program {
 public:
  explicit Program(sock_filter (&out)[kMaxFilterLength]) : out_(out) {}
  void Add(const sock_filter& statement) noexcept { out_[length_++] = statement; }
  void Load(std::uint32_t offset) noexcept { Add(Statement(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void Return(std::uint32_t action) noexcept { Add(Statement(BPF_RET | BPF_K, action)); }
  // If the loaded word equals `k`, jump to `target`'s return (patched later); else go on.
  void JumpIfEqual(std::uint32_t k, int target) noexcept {
    pending_[pendingCount_++] = {length_, target};
    Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
  }
  // If the loaded word differs from `k`, skip the next `count` statements.
  void SkipUnlessEqual(std::uint32_t k, std::uint8_t count) noexcept {
    Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, count));
  }
  // The return every jump to `target` lands on.
  void Place(int target, std::uint32_t action) noexcept {
    for (std::size_t i = 0; i < pendingCount_; ++i)
      if (pending_[i].target == target)
        out_[pending_[i].at].jt = static_cast<std::uint8_t>(length_ - pending_[i].at - 1);
    Return(action);
  }
  std::size_t size() const noexcept { return length_; }

 private:
  struct Pending {
    std::size_t at;
    int target;
  };
  sock_filter (&out_)[kMaxFilterLength];
  std::size_t length_ = 0;
  Pending pending_[kMaxFilterLength];
  std::size_t pendingCount_ = 0;
};

enum Target { kToAllow, kToRefuse };

// Refuses a call through another architecture's numbers, which would dodge
// the lists, and the x32 numbers of the same calls; loads the call's number.
void LoadCallOfThisArchitecture(Program& filter) noexcept {
  filter.Load(offsetof(seccomp_data, arch));
  filter.Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArchitecture, 1, 0));
  filter.Return(kRefuse);
  filter.Load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  filter.Add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  filter.Return(kRefuse);
#endif
}

}  // namespace

// Every jump must reach its return within 255 statements.
static_assert(std::size(kWriterAllowed) + std::size(kEveryProgramAllowed) + std::size(kWriterRefused) +
                  std::size(kRefused) + 40 <
              255);
static_assert(std::size(kWriterRefused) + std::size(kRefused) + 40 < 255);
static_assert(std::size(kAllowed) + std::size(kEveryProgramAllowed) + std::size(kRefused) + kMaxAlsoRefused + 40 <=
              kMaxFilterLength);
static_assert(std::size(kAllowed) + std::size(kEveryProgramAllowed) + 40 < 255 &&
              std::size(kRefused) + kMaxAlsoRefused + 40 < 255);

std::size_t WriteDecoderSyscallFilter(pid_t self, const char* program, const long* alsoRefused,
                                      std::size_t alsoRefusedCount, sock_filter (&out)[kMaxFilterLength]) noexcept {
  if (kSeccompArchitecture == 0 || alsoRefusedCount > kMaxAlsoRefused) return 0;
  const auto own = static_cast<std::uint32_t>(self);
  const auto programAddress = reinterpret_cast<std::uintptr_t>(program);
  Program filter(out);
  LoadCallOfThisArchitecture(filter);
  // Calls refused on purpose, to see what a refusal does to the decoder.
  for (std::size_t i = 0; i < alsoRefusedCount; ++i)
    filter.JumpIfEqual(static_cast<std::uint32_t>(alsoRefused[i]), kToRefuse);
  // execve once: the decoder's own start, from the path this child holds.
  // The decoder's image cannot name that address by chance; a second start
  // from it would need to know it.
  filter.SkipUnlessEqual(__NR_execve, 5);
  filter.Load(ArgumentOffset(0, false));
  filter.SkipUnlessEqual(static_cast<std::uint32_t>(programAddress), 2);
  filter.Load(ArgumentOffset(0, true));
  filter.JumpIfEqual(static_cast<std::uint32_t>(static_cast<std::uint64_t>(programAddress) >> 32), kToAllow);
  filter.Return(kRefuse);
  // tgkill(self, ...): abort() and raise() signal the process itself.
  filter.SkipUnlessEqual(__NR_tgkill, 3);
  filter.Load(ArgumentOffset(0, false));
  filter.JumpIfEqual(own, kToAllow);
  filter.Return(kRefuse);
  // kill(self or 0, ...): itself, or its own group.
  filter.SkipUnlessEqual(__NR_kill, 4);
  filter.Load(ArgumentOffset(0, false));
  filter.JumpIfEqual(own, kToAllow);
  filter.JumpIfEqual(0, kToAllow);
  filter.Return(kRefuse);
  for (const long call : kAllowed) filter.JumpIfEqual(static_cast<std::uint32_t>(call), kToAllow);
  for (const long call : kEveryProgramAllowed) filter.JumpIfEqual(static_cast<std::uint32_t>(call), kToAllow);
  for (const long call : kRefused) filter.JumpIfEqual(static_cast<std::uint32_t>(call), kToRefuse);
  // Anything else is a call this list does not know: ENOSYS, which the C
  // library takes for an older kernel and works around.
  filter.Return(kUnknown);
  filter.Place(kToAllow, kAllow);
  filter.Place(kToRefuse, kRefuse);
  return filter.size();
}

std::size_t WriteWriterSyscallFilter(pid_t self, sock_filter (&out)[kMaxFilterLength]) noexcept {
  if (kSeccompArchitecture == 0) return 0;
  const auto own = static_cast<std::uint32_t>(self);
  Program filter(out);
  LoadCallOfThisArchitecture(filter);
  // clone only for a thread of its own: no new process. clone3's flags lie
  // behind a pointer the filter cannot read: it is a call the filter does not
  // know, ENOSYS, and the C library falls back to clone.
  filter.SkipUnlessEqual(__NR_clone3, 1);
  filter.Return(kUnknown);
  filter.SkipUnlessEqual(__NR_clone, 4);
  filter.Load(ArgumentOffset(0, false));
  filter.Add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, CLONE_THREAD));
  filter.JumpIfEqual(CLONE_THREAD, kToAllow);
  filter.Return(kRefuse);
  // tgkill(self, ...): its own threads, abort() and raise().
  filter.SkipUnlessEqual(__NR_tgkill, 3);
  filter.Load(ArgumentOffset(0, false));
  filter.JumpIfEqual(own, kToAllow);
  filter.Return(kRefuse);
  for (const long call : kWriterAllowed) filter.JumpIfEqual(static_cast<std::uint32_t>(call), kToAllow);
  for (const long call : kEveryProgramAllowed) filter.JumpIfEqual(static_cast<std::uint32_t>(call), kToAllow);
  for (const long call : kWriterRefused) filter.JumpIfEqual(static_cast<std::uint32_t>(call), kToRefuse);
  for (const long call : kRefused) filter.JumpIfEqual(static_cast<std::uint32_t>(call), kToRefuse);
  filter.Return(kUnknown);
  filter.Place(kToAllow, kAllow);
  filter.Place(kToRefuse, kRefuse);
  return filter.size();
}

}  // namespace ulvenar
