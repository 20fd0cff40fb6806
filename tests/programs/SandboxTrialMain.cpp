// ulvenar-sandbox-trial PROBE [--unconfined] [--landlock-abi N] [--no-namespace] [--no-filter]
//
// Runs the sandbox probe in the decoder's place (SandboxTrial.h), confined
// as the program confines its decoders, or with the layers named left out,
// and prints what took effect (the program's own report line), one line per
// attempt and what changed outside the probe's slot. For a kernel booted
// for the purpose (scripts/test-kernels.sh) as much as for this machine.
// Exit status: 0 when the trial ran, 2 bad arguments, 1 anything else.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "DecoderSandbox.h"
#include "SandboxTrial.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: ulvenar-sandbox-trial PROBE [--unconfined] [--landlock-abi N] [--no-namespace] "
                 "[--no-filter]\n");
    return 2;
  }
  ulvenar::SandboxPolicy policy;
  ulvenar::DecoderConfinement confinement = ulvenar::DecoderConfinement::Sandboxed;
  for (int arg = 2; arg < argc; ++arg) {
    if (std::strcmp(argv[arg], "--unconfined") == 0) {
      confinement = ulvenar::DecoderConfinement::Unconfined;
    } else if (std::strcmp(argv[arg], "--no-namespace") == 0) {
      policy.fileNamespace = false;
    } else if (std::strcmp(argv[arg], "--no-filter") == 0) {
      policy.filter = false;
    } else if (std::strcmp(argv[arg], "--landlock-abi") == 0 && arg + 1 < argc) {
      policy.landlockAbiCap = std::atoi(argv[++arg]);
    } else {
      std::fprintf(stderr, "ulvenar-sandbox-trial: unknown argument %s\n", argv[arg]);
      return 2;
    }
  }
  try {
    const ulvenar::test::SandboxTrial trial = ulvenar::test::RunSandboxTrial(argv[1], confinement, policy);
    if (confinement == ulvenar::DecoderConfinement::Sandboxed)
      std::printf("%s\n", ulvenar::DescribeDecoderProtections(trial.outcome.confinement).c_str());
    std::printf("%s", ulvenar::test::DescribeTrial(trial.report, trial.changedOutside).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ulvenar-sandbox-trial: %s\n", error.what());
    return 1;
  }
}
