#include "SandboxSelfCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "DecoderSlot.h"
#include "FileQueries.h"
#include "SelfCheckRaw.h"

namespace ulvenar {
namespace {

// A tiny raw decodes in milliseconds; a sandboxed decoder stuck on it for
// this long counts as failed.
constexpr std::chrono::seconds kSelfCheckWait{20};

// One decode of the carried raw file under `policy`; its outcome.
DecoderOutcome DecodeUnder(const std::string& decoderPath, const std::string& privateFolder,
                           const SandboxPolicy& policy, const StopToken& stop,
                           const std::function<void(const std::vector<int>&)>& wait) {
  DecoderOutcome failed;
  failed.end = DecoderEnd::NotStarted;
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(privateFolder);
  if (!slot) return failed;
  const std::string source = slot->folder + "/self-check.cr2";
  const int descriptor = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = descriptor >= 0 && ::write(descriptor, kSelfCheckRaw, sizeof kSelfCheckRaw) ==
                                              static_cast<ssize_t>(sizeof kSelfCheckRaw);
  if (descriptor >= 0) ::close(descriptor);
  DecoderOutcome outcome = failed;
  if (written) {
    RunLimits limits = kRunLimits;
    limits.decoderWait = kSelfCheckWait;
    DecoderJob job(DecoderProgram{decoderPath, DecoderConfinement::Sandboxed, policy}, *slot, source, limits, stop);
    while (!job.Poll()) {
      std::vector<int> watched;
      for (const int fd : {job.Descriptor(), stop.Descriptor()})
        if (fd >= 0) watched.push_back(fd);
      wait(watched);
    }
    outcome = job.Outcome();
  }
  slot->DeleteTempFiles();
  ::unlink(source.c_str());
  return outcome;
}

}  // namespace

SandboxInForce CheckSandbox(const std::string& decoderPath, const std::string& privateFolder,
                            const SandboxPolicy& wanted, const StopToken& stop,
                            const std::function<void(const std::vector<int>&)>& wait) {
  const auto start = std::chrono::steady_clock::now();
  SandboxPolicy withoutFilter = wanted;
  withoutFilter.filter = false;
  SandboxPolicy limitsOnly = withoutFilter;
  limitsOnly.landlockAbiCap = 0;
  SandboxInForce inForce{limitsOnly, {}};
  for (const SandboxPolicy& policy : {wanted, withoutFilter, limitsOnly}) {
    const DecoderOutcome outcome = DecodeUnder(decoderPath, privateFolder, policy, stop, wait);
    if (stop.Requested()) {
      inForce = SandboxInForce{wanted, {}};
      break;
    }
    if (outcome.end == DecoderEnd::Exited && outcome.exitStatus == 0 && outcome.tiff == DecoderTiff::Whole) {
      inForce = SandboxInForce{policy, outcome.confinement, true};
      break;
    }
    inForce.applied = outcome.confinement;
  }
  inForce.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return inForce;
}

std::string DescribeSandbox(const SandboxInForce& inForce) {
  std::string text = DescribeDecoderProtections(inForce.applied);
  if (!inForce.decoded) text += "; the decoder failed its self-check under every layer";
  return text;
}

}  // namespace ulvenar
