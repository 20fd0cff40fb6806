/*
 * Builds a small seccomp program and installs it on the calling thread. It checks the
 * architecture, then the call number, then optionally one masked argument; a mismatch at any step
 * jumps to the closing "allow", and passing them all reaches the errno answer.
 */
#include "FailingSystemCall.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SyscallFilter.h"

namespace ulvenar::test {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low word is read first");

// A jump to the final "allow" is patched in once the program's length is known.
constexpr std::uint8_t kToAllow = 0xFF;

}  // namespace

std::string FailSystemCallWith(long syscallNumber, int error, std::optional<ArgumentCondition> when) {
  if (kSeccompArchitecture == 0) return "no seccomp architecture known for this machine";
  if (when && (when->index < 0 || when->index > 5)) return "a system call has arguments 0 to 5";
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      // A call made through another architecture's numbers is let through untouched.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArchitecture, 0, kToAllow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(syscallNumber), 0, kToAllow),
  };
  if (when) {
    // The filter sees 32-bit words: the argument's low word, then its high one.
    const std::uint32_t offset =
        static_cast<std::uint32_t>(offsetof(seccomp_data, args) + sizeof(std::uint64_t) * when->index);
    // Both halves must match. The shift picks the half of mask and value that belongs to the
    // loaded word: 0 for the low one, 32 for the high one.
    for (int word = 0; word < 2; ++word) {
      const int shift = 32 * word;
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset + 4 * word));
      program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, static_cast<std::uint32_t>(when->mask >> shift)));
      program.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(when->value >> shift), 0, kToAllow));
    }
  }
  // The mask keeps the error within the data bits, so it cannot alter the action.
  program.push_back(
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const std::size_t allow = program.size() - 1;
  // Jumps count from the following instruction. Without a condition "allow" is instruction 5, so
  // the jump at 1 skips 3 and the one at 3 skips 1.
  for (std::size_t i = 0; i < program.size(); ++i)
    if (BPF_CLASS(program[i].code) == BPF_JMP && program[i].jf == kToAllow)
      program[i].jf = static_cast<std::uint8_t>(allow - i - 1);

  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // Without this the kernel refuses a filter from a process lacking CAP_SYS_ADMIN.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    return std::string("PR_SET_SECCOMP: ") + std::strerror(errno);
  return {};
}

std::string RefuseUnnamedFiles(int error) {
  // O_TMPFILE includes the O_DIRECTORY bit, so comparing the whole mask lets plain folder opens
  // through.
  return FailSystemCallWith(SYS_openat, error, ArgumentCondition{2, O_TMPFILE, O_TMPFILE});
}

}  // namespace ulvenar::test
