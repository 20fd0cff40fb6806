/*
 * Prepares a decoder's confinement in the parent and puts it in force in the forked child. The
 * constructor turns the decoder's path, its work folder and the policy into stored paths, Landlock
 * rules and numbers, which ApplyInChild then only reads. ApplyInChild goes from resource limits
 * through no_new_privs, the file namespace and Landlock to the seccomp filter, and records in a
 * ConfinementReport what took effect. DescribeDecoderProtections turns such a report into a line
 * of text.
 */
#include "DecoderSandbox.h"

#include <elf.h>
#include <fcntl.h>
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

#include "Landlock.h"
#include "ResourceLimits.h"
#include "SyscallFilter.h"

namespace ulvenar {
namespace {

using namespace landlock;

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
  // The entry size must match because the loop below steps through the table by
  // sizeof(Elf64_Phdr). A script or a 32-bit program ends here with an empty result.
  if (std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) !=
          "\x7f"
          "ELF" ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
    return {};
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    // Each entry is sought from the start of the file: with e_phoff 64 and 56-byte entries, entry
    // 2 is read at 64 + 2 * 56 = 176.
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return {};
    // The size comes from the file itself, so it is bounded before a string of that length is
    // allocated.
    if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
    std::string interpreter(segment.p_filesz, '\0');
    file.seekg(static_cast<std::streamoff>(segment.p_offset));
    if (!file.read(interpreter.data(), static_cast<std::streamsize>(interpreter.size()))) return {};
    interpreter.resize(interpreter.find('\0'));
    return interpreter;
  }
  return {};
}

// The system's paths as the file namespace holds them, /dev/null last.
std::vector<std::string> NamespaceReadable() {
  std::vector<std::string> paths(std::begin(kSystemReadable), std::end(kSystemReadable));
  paths.push_back("/dev/null");
  return paths;
}

}  // namespace

DecoderLimits LimitsForRaw(const RunLimits& limits, std::uint64_t rawBytes) {
  // A larger raw file counts as 4 GiB. The address space limit has no ceiling of its own, so this
  // cap is what bounds it; the file size limit is also held to decoderFileCeilingBytes.
  const std::uint64_t raw = std::min<std::uint64_t>(rawBytes, std::uint64_t{4} << 30);
  return DecoderLimits{
      static_cast<std::uint64_t>(limits.decoderCpu.count()),
      limits.decoderMemoryBytes + limits.decoderMemoryPerRawByte * raw,
      std::min(limits.decoderFileBytes + limits.decoderFilePerRawByte * raw, limits.decoderFileCeilingBytes)};
}

DecoderSandbox::DecoderSandbox(const std::string& decoderPath, const std::string& workFolder,
                               const DecoderLimits& limits, const SandboxPolicy& policy)
    : namespace_(NamespaceReadable(), decoderPath, workFolder, workFolder),
      limits_(limits),
      landlockAbiCap_(policy.landlockAbiCap),
      fileNamespace_(policy.fileNamespace),
      filter_(policy.filter) {
  // Calls beyond the array's capacity are dropped.
  for (const long call : policy.alsoRefused)
    if (alsoRefusedCount_ < std::size(alsoRefused_)) alsoRefused_[alsoRefusedCount_++] = call;
  for (const char* path : kSystemReadable) paths_.push_back(path);
  paths_.push_back("/dev/null");
  paths_.push_back(decoderPath);
  // access runs parallel to paths_, entry for entry. Here there are 13: the 11 system paths,
  // /dev/null at index 11 and the decoder at index 12. The two lines below count from the end, so
  // they must run before anything else is appended.
  std::vector<std::uint64_t> access(paths_.size(), kReadFile | kReadDir);
  access[paths_.size() - 2] = kReadFile | kWriteFile;
  access.back() = kReadFile | kExecute;
  // The system folders are granted without execute, so the loader needs a rule of its own to be
  // started.
  if (std::string interpreter = ProgramInterpreter(decoderPath); !interpreter.empty()) {
    paths_.push_back(std::move(interpreter));
    access.push_back(kReadFile | kExecute);
  }
  paths_.push_back(workFolder);
  // No execute right here: the decoder may write files in its slot but not run them.
  access.push_back(kReadFile | kReadDir | kWriteFile | kMakeReg | kRemoveFile | kTruncate);
  // The rules point into the paths, which no longer move.
  for (std::size_t i = 0; i < paths_.size(); ++i) rules_.push_back({paths_[i].c_str(), access[i]});
}

ConfinementReport DecoderSandbox::ApplyInChild(const char* program) const noexcept {
  ConfinementReport report;
  // The single & is deliberate: unlike &&, it still sets the remaining limits when one fails.
  report.limitsSet = NarrowResourceLimit(RLIMIT_CORE, 0) & NarrowResourceLimit(RLIMIT_CPU, limits_.cpuSeconds) &
                     NarrowResourceLimit(RLIMIT_AS, limits_.addressSpaceBytes) &
                     NarrowResourceLimit(RLIMIT_FSIZE, limits_.fileSizeBytes);
  // Required for an unprivileged filter, and no exec may gain rights again.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return report;
  // First: Landlock's rules below then name paths of the decoder's own root.
  if (fileNamespace_) {
    const FileNamespace::Entered entered = namespace_.Enter();
    if (entered == FileNamespace::Entered::Failed) {
      // A failure without an errno is reported as EPERM, so setupError is never zero on this path.
      report.setupError = errno != 0 ? errno : EPERM;
      return report;
    }
    report.namespaceConfined = entered == FileNamespace::Entered::Yes;
  }
  report.landlockAbi = RestrictWithLandlock(landlockAbiCap_, rules_.data(), rules_.size());
  report.landlockRestricted = report.landlockAbi > 0;

  if (!filter_) return report;
  sock_filter statements[kMaxFilterLength];
  // The process id is taken here, in the child, since before the fork it would be the parent's.
  const std::size_t length =
      WriteDecoderSyscallFilter(::getpid(), program, alsoRefused_, alsoRefusedCount_, statements);
  if (length == 0) return report;
  sock_fprog filter{static_cast<unsigned short>(length), statements};
  // Installed last because the filter's list of allowed calls has neither prctl nor seccomp, while
  // the execve that follows is on it.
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
    // The ABI thresholds add up: ABI 5 names files and TCP, ABI 6 also signals and abstract
    // sockets.
    if (abi >= 4) text += ", TCP bind and connect";
    if (abi >= 6) text += ", signals, abstract sockets";
    text += ")";
  }
  text += applied.filterInstalled ? "; seccomp filter in force (EPERM refused, ENOSYS unknown)" : "; no seccomp filter";
  // A raw size of 0 gives the base amounts; the share per raw byte is printed beside them as a
  // factor. These figures come from kRunLimits, not from the report.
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
