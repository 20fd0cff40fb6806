// The decoder's confinement. Raw files come from anywhere and the decoder is
// an old C parser, so it runs with only what decoding needs:
//   - Landlock: it may read and execute its own file and the loader, read the
//     system's shared libraries, locale and zone data and /dev/null, and read,
//     create and write only inside the private temporary folder; where the
//     kernel offers them, no TCP bind or connect, no signal to a process
//     outside its own domain, no abstract Unix socket;
//   - no_new_privs and a seccomp filter (SyscallFilter.h): every call outside
//     the decoder's own short list fails with EPERM;
//   - limits: CPU time, address space and file size sized from the raw
//     file, and no core dumps.
// Where the kernel lacks Landlock or seccomp the decoder still runs, under
// whatever does apply; nothing is said to the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DecoderProcess.h"
#include "RunLimits.h"

namespace ulvenar {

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
  DecoderSandbox(const std::string& decoderPath, const std::string& workFolder, const DecoderLimits& limits);

  // In the child, after fork, as the last step before exec. Applies every
  // protection the kernel supports and skips the rest; never fails the start.
  void ApplyInChild() const noexcept override;

  const DecoderLimits& Limits() const { return limits_; }

 private:
  struct Rule {
    std::string path;
    std::uint64_t access;
  };

  std::vector<Rule> rules_;
  DecoderLimits limits_;
};

// The Landlock ABI this kernel offers; 0 without Landlock.
int LandlockAbi();

// One line naming the protections the decoder runs under on this machine.
std::string DescribeDecoderProtections();

}  // namespace ulvenar
