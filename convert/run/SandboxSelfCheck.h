// Once per program session, before the first row is decoded: the bundled
// decoder, confined, decodes a tiny raw file the program carries and must
// leave its whole TIFF. Should it not (a system update whose C library or
// loader needs a call the filter refuses, a kernel whose Landlock the loader
// trips over), it tries again without the system-call filter, then without
// Landlock as well; the limits always stay. The policy that decoded is the one
// every decoder of the session runs under, so a good raw file is never called
// "damaged" because of the sandbox. The user sees nothing of this.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "DecoderJob.h"
#include "StopToken.h"

namespace ulvenar {

struct SandboxInForce {
  SandboxPolicy policy;       // what the session's decoders run under
  ConfinementReport applied;  // what took effect in the self-check's decoder under it
  bool decoded = false;       // false: not even without the filter and Landlock
  std::chrono::milliseconds took{0};
};

// Decodes the carried raw file with `decoderPath` in slots of
// `privateFolder` under `wanted`, then under less. `wait` returns once one of
// the descriptors is readable or after a short pause (the window handles its
// events meanwhile). A stopped run ends it at once, with `wanted` kept.
SandboxInForce CheckSandbox(const std::string& decoderPath, const std::string& privateFolder,
                            const SandboxPolicy& wanted, const StopToken& stop,
                            const std::function<void(const std::vector<int>&)>& wait);

// One line for whoever checks a machine: what the session's decoders run under.
std::string DescribeSandbox(const SandboxInForce& inForce);

}  // namespace ulvenar
