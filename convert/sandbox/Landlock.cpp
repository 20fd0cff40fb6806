/*
 * Turns path rules into a Landlock ruleset and confines the calling thread to it through raw
 * system calls. The ABI, the lower of the kernel's and the caller's cap, decides which rights are
 * handled and how much of the attribute is passed. Each path is opened only long enough to add its
 * rule, and the finished ruleset is enforced last.
 */
#include "Landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace ulvenar {
namespace {

using namespace landlock;

constexpr std::uint64_t kFileOnlyRights = kExecute | kWriteFile | kReadFile | kTruncate | (1ULL << 15);
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;               // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;            // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

// Every file-system right each ABI knows: 13 rights in ABI 1, REFER in 2,
// TRUNCATE in 3, IOCTL_DEV in 5.
std::uint64_t HandledFileRights(int abi) {
  std::uint64_t rights = (1ULL << 13) - 1;
  if (abi >= 2) rights |= 1ULL << 13;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= 1ULL << 15;
  return rights;
}

// The kernel's ruleset attribute in its newest form; older kernels are given
// only the part they know.
struct RulesetAttribute {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttribute {
  std::uint64_t allowedAccess;
  std::int32_t parentFd;
};

}  // namespace

int LandlockAbi() noexcept {
  // With the version flag the call returns the ABI number and makes no descriptor; an error
  // becomes 0.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

int RestrictWithLandlock(int abiCap, const LandlockRule* rules, std::size_t ruleCount) noexcept {
  const int abi = std::min(LandlockAbi(), abiCap);
  if (abi <= 0) return 0;
  RulesetAttribute attribute{HandledFileRights(abi), 0, 0};
  // Grows with the ABI: 8 bytes up to ABI 3, 16 from ABI 4, 24 from ABI 6.
  std::size_t size = sizeof attribute.handledAccessFs;
  if (abi >= 4) {
    attribute.handledAccessNet = kNetBindTcp | kNetConnectTcp;
    size += sizeof attribute.handledAccessNet;
  }
  if (abi >= 6) {
    attribute.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size += sizeof attribute.scoped;
  }
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attribute, size, 0));
  if (ruleset < 0) return 0;
  for (std::size_t i = 0; i < ruleCount; ++i) {
    const int fd = ::open(rules[i].path, O_PATH | O_CLOEXEC);
    if (fd < 0) continue;  // not on this system
    struct stat info = {};
    // The kernel rejects a rule naming a right the ruleset does not handle, so below ABI 3
    // kTruncate, for one, is dropped here.
    std::uint64_t access = rules[i].access & attribute.handledAccessFs;
    // A directory right such as kReadDir on a plain file would make the kernel reject the whole
    // rule.
    if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) access &= kFileOnlyRights;
    PathBeneathAttribute beneath{access, fd};
    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    ::close(fd);
  }
  const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(ruleset);
  return restricted ? abi : 0;
}

}  // namespace ulvenar
