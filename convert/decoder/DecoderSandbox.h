// The decoder's confinement. Raw files come from anywhere and the decoder is
// an old C parser, so it runs with only what decoding needs, in layers that
// each stand on their own:
//   - a file namespace (FileNamespace.h): its own root holding the system's
//     libraries and data, its program and its slot's folder, and an empty
//     network; on every kernel that allows unprivileged user namespaces,
//     with or without Landlock;
//   - Landlock: it may read and execute its own file and the loader, read the
//     system's shared libraries, locale and zone data and /dev/null, and read,
//     create and write only inside its own slot's folder (not the other rows'
//     slots); where the kernel offers them, no TCP bind or connect, no signal
//     to a process outside its own domain, no abstract Unix socket;
//   - no_new_privs and a seccomp filter (SyscallFilter.h): calls it must never
//     make fail with EPERM, calls the filter does not know with ENOSYS;
//   - limits: CPU time, address space and file size sized from the raw
//     file, and no core dumps.
// Where the kernel lacks a layer the decoder still runs, under whatever does
// apply, and the report says what took effect. What a policy leaves out (an
// older kernel's Landlock, or a layer the self-check found the decoder
// cannot run under, SandboxSelfCheck.h) is left out the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FileNamespace.h"
#include "Landlock.h"
#include "RunLimits.h"
#include "SyscallFilter.h"

namespace ulvenar {

// Which layers the sandbox uses; the limits always apply.
struct SandboxPolicy {
  int landlockAbiCap = kNewestLandlockAbi;  // the newest Landlock ABI used; 0: no Landlock
  bool fileNamespace = true;
  bool filter = true;
  // Calls the filter refuses besides its lists (at most kMaxAlsoRefused):
  // what a refusal after a system update would do, tried on purpose.
  std::vector<long> alsoRefused;

  bool operator==(const SandboxPolicy&) const = default;
};

struct DecoderLimits {
  std::uint64_t cpuSeconds;
  std::uint64_t addressSpaceBytes;
  std::uint64_t fileSizeBytes;
};

// The run's limits for a raw file of `rawBytes`.
DecoderLimits LimitsForRaw(const RunLimits& limits, std::uint64_t rawBytes);

class DecoderSandbox final : public ChildConfinement {
 public:
  // Prepares every path and number in this process: between fork and exec
  // the child may only make plain system calls.
  DecoderSandbox(const std::string& decoderPath, const std::string& workFolder, const DecoderLimits& limits,
                 const SandboxPolicy& policy = {});

  // In the child, after fork, as the last step before exec of `program`.
  // Applies every protection the policy names and the kernel supports, skips
  // the rest and says what took effect; never fails the start.
  ConfinementReport ApplyInChild(const char* program) const noexcept override;

  const DecoderLimits& Limits() const { return limits_; }

 private:
  std::vector<std::string> paths_;
  std::vector<LandlockRule> rules_;
  FileNamespace namespace_;
  DecoderLimits limits_;
  int landlockAbiCap_;
  bool fileNamespace_;
  bool filter_;
  long alsoRefused_[kMaxAlsoRefused];
  std::size_t alsoRefusedCount_ = 0;
};

// One line naming the protections a decoder ran under: the file namespace,
// the Landlock ABI used and whether Landlock and the filter took effect, as
// a confined child reported them, and the limits.
std::string DescribeDecoderProtections(const ConfinementReport& applied);

}  // namespace ulvenar
