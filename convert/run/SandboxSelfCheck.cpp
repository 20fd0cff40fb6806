/*
 * Finds the strongest sandbox policy under which the decoder still works, by decoding a small
 * built-in raw file. CheckSandbox tries the wanted policy first and then goes through
 * WeakerPolicies until one attempt succeeds. Each attempt runs a decoder job and then a writer job
 * that judges the TIFF, both driven by WaitFor so the caller's wait function keeps control. A stop
 * discards whatever was found and keeps the wanted policy.
 */
#include "SandboxSelfCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "DecoderSlot.h"
#include "FileQueries.h"
#include "SelfCheckRaw.h"
#include "WriterJob.h"

namespace ulvenar {
namespace {

// A tiny raw decodes in milliseconds; a sandboxed decoder stuck on it for
// this long counts as failed.
constexpr std::chrono::seconds kSelfCheckWait{20};

// One decode of the carried raw file under `policy`: how the decoder ended,
// and, when it left a TIFF, whether the writer program (confined as the
// session's writers are) judged it whole.
struct Attempt {
  DecoderOutcome outcome;
  std::optional<WriteResult> judged;
};

// Serves decoder and writer jobs alike. It polls before waiting, so a job that is already over
// never waits. Negative descriptors are left out, and the list may then be empty, which leaves the
// wait function only its pause. The stop descriptor is watched so that a stop wakes the loop and
// the next Poll can act on it.
void WaitFor(auto& job, const StopToken& stop, const std::function<void(const std::vector<int>&)>& wait) {
  while (!job.Poll()) {
    std::vector<int> watched;
    for (const int fd : {job.Descriptor(), stop.Descriptor()})
      if (fd >= 0) watched.push_back(fd);
    wait(watched);
  }
}

Attempt DecodeUnder(const std::string& decoderPath, const std::string& writerPath, const std::string& privateFolder,
                    const SandboxPolicy& policy, const StopToken& stop,
                    const std::function<void(const std::vector<int>&)>& wait) {
  Attempt attempt;
  // This is the answer for the early return when no slot can be drawn, and for a source file that
  // can't be written.
  attempt.outcome.end = DecoderEnd::NotStarted;
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(privateFolder);
  if (!slot) return attempt;
  const std::string source = slot->folder + "/self-check.cr2";
  // O_EXCL makes the open fail if the name already exists, so the decoder reads only a file
  // created here.
  const int descriptor = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = descriptor >= 0 && ::write(descriptor, kSelfCheckRaw, sizeof kSelfCheckRaw) ==
                                              static_cast<ssize_t>(sizeof kSelfCheckRaw);
  attempt.outcome.startError = written ? 0 : errno;
  if (descriptor >= 0) ::close(descriptor);
  if (written) {
    RunLimits limits = kRunLimits;
    limits.decoderWait = kSelfCheckWait;
    {
      // The inner scope destroys the decoder job before the writer opens the TIFF. Its outcome is
      // stored in the attempt first, because it is needed after the job is gone.
      DecoderJob job(DecoderProgram{decoderPath, DecoderConfinement::Sandboxed, policy}, *slot, source, limits, stop);
      WaitFor(job, stop, wait);
      attempt.outcome = job.Outcome();
    }
    if (attempt.outcome.LeftATiff()) {
      // A null format makes this a judging job: no output file is opened, so the output path can
      // stay empty.
      WriterJob judge(WriterProgram{writerPath, policy, {}}, slot->tiffPath, nullptr, {}, limits, stop);
      WaitFor(judge, stop, wait);
      attempt.judged = judge.Verdict().result;
    }
  }
  // Reached after success and failure alike, so repeated attempts don't pile up slot folders.
  slot->Remove();
  return attempt;
}

// An attempt counts only when a TIFF was left, a writer judged it and the verdict was good. A
// decoder that merely exits with status 0 is not enough.
bool Decoded(const Attempt& attempt) { return attempt.outcome.LeftATiff() && attempt.judged && *attempt.judged; }

// How a decode that failed ended, in a few words.
std::string HowItEnded(const Attempt& attempt) {
  const DecoderOutcome& outcome = attempt.outcome;
  switch (outcome.end) {
    case DecoderEnd::NotStarted:
      return std::string("it could not be started: ") +
             (outcome.startError != 0 ? std::strerror(outcome.startError) : "no slot");
    case DecoderEnd::Signalled: return "it was killed by signal " + std::to_string(outcome.signal);
    case DecoderEnd::TimedOut: return "it did not end in time";
    case DecoderEnd::Stopped: return "the program was ending";
    case DecoderEnd::Exited: break;
  }
  // Only a decoder that exited gets here. The causes are tested in the order they arise: exit
  // status, missing TIFF, refused TIFF.
  if (outcome.exitStatus != 0) return "it exited with status " + std::to_string(outcome.exitStatus);
  if (!outcome.LeftATiff()) return "it left no TIFF";
  return "its TIFF was refused: " + (attempt.judged ? attempt.judged->reason() : std::string("not judged"));
}

// The layers of the sandbox that can be left out, one at a time.
struct Layer {
  const char* name;
  bool (*in)(const SandboxPolicy& policy);
  void (*leaveOut)(SandboxPolicy& policy);
};
// A layer's position here is its bit in the sets of WeakerPolicies: 1 is the filter, 2 is
// Landlock, 4 is the file namespace. The order also decides which layer is given up first.
const Layer kLayers[] = {
    {"the seccomp filter", [](const SandboxPolicy& p) { return p.filter; }, [](SandboxPolicy& p) { p.filter = false; }},
    {"Landlock", [](const SandboxPolicy& p) { return p.landlockAbiCap > 0; },
     [](SandboxPolicy& p) { p.landlockAbiCap = 0; }},
    {"the file namespace", [](const SandboxPolicy& p) { return p.fileNamespace; },
     [](SandboxPolicy& p) { p.fileNamespace = false; }},
};
constexpr int kLayerCount = static_cast<int>(std::size(kLayers));

// The policies to try after `wanted`: fewer layers left out first, the
// filter before Landlock before the file namespace among equals.
std::vector<std::pair<SandboxPolicy, unsigned>> WeakerPolicies(const SandboxPolicy& wanted) {
  std::vector<std::pair<SandboxPolicy, unsigned>> policies;
  // With all three layers wanted, the sets come out as 1, 2, 4, then 3, 5, 6, then 7. The outer
  // loop fixes how many layers are missing, and the inner one counts upwards, which puts lower
  // bits first.
  for (int count = 1; count <= kLayerCount; ++count)
    for (unsigned set = 1; set < (1u << kLayerCount); ++set) {
      if (__builtin_popcount(set) != count) continue;
      SandboxPolicy policy = wanted;
      bool each = true;
      for (int layer = 0; layer < kLayerCount; ++layer)
        if ((set & (1u << layer)) != 0) {
          // A set that names a layer not in the wanted policy is dropped, since it would only
          // repeat another policy. Without Landlock, for example, just the sets 1, 4 and 5 remain.
          each = each && kLayers[layer].in(wanted);
          kLayers[layer].leaveOut(policy);
        }
      if (each) policies.emplace_back(policy, set);
    }
  return policies;
}

void Say(const std::string& text) { std::fprintf(stderr, "ulvenar: %s\n", text.c_str()); }

}  // namespace

SandboxInForce CheckSandbox(const std::string& decoderPath, const std::string& writerPath,
                            const std::string& privateFolder, const SandboxPolicy& wanted, const StopToken& stop,
                            const std::function<void(const std::vector<int>&)>& wait) {
  const auto start = std::chrono::steady_clock::now();
  SandboxInForce inForce;
  inForce.policy = wanted;
  // Kept for the whole function, because the messages explain how the decode ended with every
  // wanted layer in place, not how a later attempt ended.
  const Attempt first = DecodeUnder(decoderPath, writerPath, privateFolder, wanted, stop, wait);
  inForce.applied = first.outcome.confinement;
  inForce.decoded = Decoded(first);
  if (!inForce.decoded && !stop.Requested()) {
    for (const auto& [policy, leftOut] : WeakerPolicies(wanted)) {
      const Attempt attempt = DecodeUnder(decoderPath, writerPath, privateFolder, policy, stop, wait);
      // Tested before the result is used: an attempt cut off by a stop says nothing about the
      // layer that was left out.
      if (stop.Requested()) break;
      if (!Decoded(attempt)) continue;
      inForce.policy = policy;
      inForce.applied = attempt.outcome.confinement;
      inForce.decoded = true;
      for (int layer = 0; layer < kLayerCount; ++layer)
        if ((leftOut & (1u << layer)) != 0)
          inForce.leftOut.push_back(std::string(kLayers[layer].name) +
                                    " is left out for this session: the decoder's self-check decodes without it, "
                                    "and with it " +
                                    HowItEnded(first));
      break;
    }
  }
  // A stop may arrive even after a decode succeeded. Resetting everything leaves decoded false, so
  // the caller checks again.
  if (stop.Requested()) {
    inForce = SandboxInForce();
    inForce.policy = wanted;
  }
  // Set after the reset above, which would otherwise clear it.
  inForce.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (stop.Requested()) return inForce;

  for (const std::string& sentence : inForce.leftOut) Say(sentence);
  if (!inForce.decoded)
    Say("the decoder's self-check decoded under no layer of the sandbox (" + HowItEnded(first) +
        "): every layer stays, and the next Convert checks again");
  // This looks at what took effect in the decoder, not at what the policy asked for, since a
  // kernel may lack a feature that was wanted. Either kind of file confinement is enough to keep
  // the message away.
  if (inForce.decoded && !inForce.applied.landlockRestricted && !inForce.applied.namespaceConfined)
    Say("nothing on this system confines the decoder's access to files (no Landlock, no user namespace): a crafted "
        "raw file can reach the user's files; the filter and the limits stay");
  return inForce;
}

// When no attempt decoded, applied still describes the first one, made under the full wanted
// policy.
std::string DescribeSandbox(const SandboxInForce& inForce) {
  std::string text = DescribeDecoderProtections(inForce.applied);
  if (!inForce.decoded) text += "; the decoder failed its self-check under every layer";
  return text;
}

}  // namespace ulvenar
