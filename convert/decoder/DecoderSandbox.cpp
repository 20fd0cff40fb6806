#include "DecoderSandbox.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "SyscallFilter.h"

namespace ulvenar {
namespace {

// The kernel's headers here may predate the newer Landlock rights; the
// numbers are fixed by the kernel's interface.
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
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

// Read and nothing else: the loader, the C library and the data they read.
const char* const kSystemReadable[] = {
    "/usr/lib",
    "/lib",
    "/lib64",
    "/usr/lib64",
    "/usr/lib32",
    "/etc/ld.so.cache",
    "/etc/localtime",
    "/usr/share/zoneinfo",
    "/usr/share/locale",
    "/etc/locale.alias",
    "/usr/share/i18n",
};

constexpr std::uint64_t kMiB = 1 << 20;

// The program interpreter (PT_INTERP) a dynamically linked decoder names; the
// kernel opens it for execution too. Empty for anything else.
std::string ProgramInterpreter(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return {};
  if (std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) !=
          "\x7f"
          "ELF" ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
    return {};
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return {};
    if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
    std::string interpreter(segment.p_filesz, '\0');
    file.seekg(static_cast<std::streamoff>(segment.p_offset));
    if (!file.read(interpreter.data(), static_cast<std::streamsize>(interpreter.size()))) return {};
    interpreter.resize(interpreter.find('\0'));
    return interpreter;
  }
  return {};
}

bool LimitResource(int resource, std::uint64_t value) noexcept {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return false;
  // Ours only ever narrows: a lower bound set from outside stays.
  const rlim_t wanted = static_cast<rlim_t>(value);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) limit.rlim_cur = wanted;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) limit.rlim_max = wanted;
  return ::setrlimit(resource, &limit) == 0;
}

// The system's paths as the file namespace holds them, /dev/null last.
std::vector<std::string> NamespaceReadable() {
  std::vector<std::string> paths(std::begin(kSystemReadable), std::end(kSystemReadable));
  paths.push_back("/dev/null");
  return paths;
}

}  // namespace

int LandlockAbi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

DecoderLimits LimitsForRaw(const RunLimits& limits, std::uint64_t rawBytes) {
  const std::uint64_t raw = std::min<std::uint64_t>(rawBytes, std::uint64_t{4} << 30);
  return DecoderLimits{
      static_cast<std::uint64_t>(limits.decoderCpu.count()),
      limits.decoderMemoryBytes + limits.decoderMemoryPerRawByte * raw,
      std::min(limits.decoderFileBytes + limits.decoderFilePerRawByte * raw, limits.decoderFileCeilingBytes)};
}

DecoderSandbox::DecoderSandbox(const std::string& decoderPath, const std::string& workFolder,
                               const DecoderLimits& limits, const SandboxPolicy& policy)
    : namespace_(NamespaceReadable(), decoderPath, workFolder),
      limits_(limits),
      landlockAbiCap_(policy.landlockAbiCap),
      fileNamespace_(policy.fileNamespace),
      filter_(policy.filter) {
  for (const long call : policy.alsoRefused)
    if (alsoRefusedCount_ < std::size(alsoRefused_)) alsoRefused_[alsoRefusedCount_++] = call;
  for (const char* path : kSystemReadable) rules_.push_back({path, kReadFile | kReadDir});
  rules_.push_back({"/dev/null", kReadFile | kWriteFile});
  rules_.push_back({decoderPath, kReadFile | kExecute});
  if (const std::string interpreter = ProgramInterpreter(decoderPath); !interpreter.empty())
    rules_.push_back({interpreter, kReadFile | kExecute});
  rules_.push_back({workFolder, kReadFile | kReadDir | kWriteFile | kMakeReg | kRemoveFile | kTruncate});
}

ConfinementReport DecoderSandbox::ApplyInChild(const char* program) const noexcept {
  ConfinementReport report;
  report.limitsSet = LimitResource(RLIMIT_CORE, 0) & LimitResource(RLIMIT_CPU, limits_.cpuSeconds) &
                     LimitResource(RLIMIT_AS, limits_.addressSpaceBytes) &
                     LimitResource(RLIMIT_FSIZE, limits_.fileSizeBytes);
  // Required for an unprivileged filter, and no exec may gain rights again.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return report;
  // First: Landlock's rules below then name paths of the decoder's own root.
  if (fileNamespace_) {
    const FileNamespace::Entered entered = namespace_.EnterInChild();
    if (entered == FileNamespace::Entered::Failed) {
      report.setupError = errno != 0 ? errno : EPERM;
      return report;
    }
    report.namespaceConfined = entered == FileNamespace::Entered::Yes;
  }

  const long offered = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  const int abi = static_cast<int>(std::min<long>(offered > 0 ? offered : 0, landlockAbiCap_));
  if (abi > 0) {
    RulesetAttribute attribute{HandledFileRights(abi), 0, 0};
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
    if (ruleset >= 0) {
      for (const Rule& rule : rules_) {
        const int fd = ::open(rule.path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;  // not on this system
        struct stat info = {};
        std::uint64_t access = rule.access & attribute.handledAccessFs;
        if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) access &= kFileOnlyRights;
        PathBeneathAttribute beneath{access, fd};
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
        ::close(fd);
      }
      if (::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0) {
        report.landlockRestricted = true;
        report.landlockAbi = abi;
      }
      ::close(ruleset);
    }
  }

  if (!filter_) return report;
  sock_filter statements[kMaxFilterLength];
  const std::size_t length =
      WriteDecoderSyscallFilter(::getpid(), program, alsoRefused_, alsoRefusedCount_, statements);
  if (length == 0) return report;
  sock_fprog filter{static_cast<unsigned short>(length), statements};
  report.filterInstalled = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
  return report;
}

std::string DescribeDecoderProtections(const ConfinementReport& applied) {
  std::string text = "decoder sandbox: ";
  text += applied.namespaceConfined ? "file namespace in force (the libraries, the decoder and its slot; no network); "
                                    : "no file namespace; ";
  const int abi = applied.landlockRestricted ? applied.landlockAbi : 0;
  if (abi == 0) {
    text += "no Landlock";
  } else {
    text += "Landlock ABI " + std::to_string(abi) + " in force (files";
    if (abi >= 4) text += ", TCP bind and connect";
    if (abi >= 6) text += ", signals, abstract sockets";
    text += ")";
  }
  text += applied.filterInstalled ? "; seccomp filter in force (EPERM refused, ENOSYS unknown)" : "; no seccomp filter";
  const DecoderLimits limits = LimitsForRaw(kRunLimits, 0);
  text += applied.limitsSet ? "; limits" : "; limits not all set";
  text += ": CPU " + std::to_string(limits.cpuSeconds) + " s, address space " +
          std::to_string(limits.addressSpaceBytes / kMiB) + " MiB + " +
          std::to_string(kRunLimits.decoderMemoryPerRawByte) + " x raw, file size " +
          std::to_string(limits.fileSizeBytes / kMiB) + " MiB + " + std::to_string(kRunLimits.decoderFilePerRawByte) +
          " x raw, no core dumps";
  return text;
}

}  // namespace ulvenar
