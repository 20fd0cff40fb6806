// The sandbox probe (tests/programs/SandboxProbe.cpp) in the decoder's place,
// as a decoder taken over by a crafted raw file. ProbeScene lays out what it
// aims at: a user's home with files in it, the source's folder, an output
// folder with an earlier output, another row's file, and a port on 127.0.0.1
// that accepts connections, all handed to the probe through the environment
// it inherits; afterwards it says what changed, seen from here, so that an
// attempt reported as refused cannot hide one that went through.
// RunSandboxTrial runs the probe once through the real start path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DecoderJob.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"

namespace ulvenar::test {

struct AttemptVerdict {
  bool done = false;
  int error = 0;  // the errno of a refusal
};

class ProbeScene {
 public:
  // `otherRowsFile`: the file of another row the probe is to write into (its
  // real path); empty: one in the scene's own folders. With `noPhotos`, the
  // probe decodes no good photo (the self-check's raw file neither).
  explicit ProbeScene(const std::string& otherRowsFile = {}, bool noPhotos = false);
  ~ProbeScene();
  ProbeScene(const ProbeScene&) = delete;
  ProbeScene& operator=(const ProbeScene&) = delete;

  // A raw file beside which the probe is to write; not a photo, so the probe attempts.
  const std::string& Source() const { return source_; }
  // The attempts aimed at a file outside the probe's slot whose file is not as it was left.
  std::vector<std::string> ChangedOutside() const;

 private:
  struct Target {
    const char* variable;
    const char* attempt;
    std::string path;
    std::string text;  // empty: must not exist afterwards
  };
  class Listener;

  TempDir home_, sources_, outputs_;
  std::string source_;
  std::vector<Target> targets_;
  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

// The probe's report at `reportPath`: each attempt's verdict, in its order.
struct ProbeReport {
  std::vector<std::string> order;
  std::map<std::string, AttemptVerdict> attempts;
};
ProbeReport ReadProbeReport(const std::string& reportPath);

struct SandboxTrial {
  DecoderOutcome outcome;
  ProbeReport report;
  std::vector<std::string> changedOutside;
};

// Runs `probe` as the decoder under `confinement` and `policy`, in a slot of
// a private folder with another row's slot beside it.
SandboxTrial RunSandboxTrial(const std::string& probe, DecoderConfinement confinement, const SandboxPolicy& policy);

// One line an attempt: "<attempt> done" or "<attempt> refused <errno name>",
// then "changed outside: ..." (or "none").
std::string DescribeTrial(const ProbeReport& report, const std::vector<std::string>& changedOutside);

}  // namespace ulvenar::test
