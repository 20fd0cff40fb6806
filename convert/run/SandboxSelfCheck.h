// Once per program session, before the first row is decoded: the bundled
// decoder, confined, decodes a tiny raw file the program carries and must
// leave its whole TIFF, as the writer program (confined as the session's
// writers are) judges it. Should it not (a system update whose C library or
// loader needs a call the filter refuses, a kernel whose Landlock or user
// namespaces the loader trips over), it is tried with one layer left out,
// then two, then with the limits alone; the first that decodes is what
// every decoder of the session runs under, so that a good raw file is never
// called "damaged" because of the sandbox. A layer is left out only when the
// carried raw decodes without it and did not decode with it, and that is
// said once on standard error, with the reason; the user sees nothing of it.
//
// It fails closed: when the raw decodes under no policy at all (a full
// temporary disk, a broken or replaced decoder, a decoder that turns on
// every raw file, a stop), every layer stays, nothing is to be remembered,
// and the next Convert checks again.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "DecoderJob.h"
#include "StopToken.h"

namespace ulvenar {

struct SandboxInForce {
  SandboxPolicy policy;       // what decoders run under: all that was wanted unless `decoded`
  ConfinementReport applied;  // what took effect in the self-check's decoder under it
  bool decoded = false;       // true: the check holds for the session; false: check again next time
  std::chrono::milliseconds took{0};
  // The layers left out, one sentence each with why; empty when none was.
  std::vector<std::string> leftOut;
};

// Decodes the carried raw file with `decoderPath` in slots of
// `privateFolder` under `wanted`, then under less, and has `writerPath` judge
// the TIFF. `wait` returns once one of
// the descriptors is readable or after a short pause (the window handles its
// events meanwhile). A stopped run ends it at once, with `wanted` kept.
// What it leaves out, and a decoder that nothing confines on this system,
// is said on standard error.
SandboxInForce CheckSandbox(const std::string& decoderPath, const std::string& writerPath,
                            const std::string& privateFolder, const SandboxPolicy& wanted, const StopToken& stop,
                            const std::function<void(const std::vector<int>&)>& wait);

// One line for whoever checks a machine: what the session's decoders run under.
std::string DescribeSandbox(const SandboxInForce& inForce);

}  // namespace ulvenar
