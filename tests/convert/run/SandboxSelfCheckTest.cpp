// The sandbox's self-check, with the bundled decoder on the raw file the
// program carries: under every layer when it can, without the filter when a
// call the decoder needs is refused; a whole run then converts as ever. It
// fails closed: a decoder that decodes under no layer at all (it turns on
// every raw file, the temporary disk is full) leaves every layer in force,
// and the check is made again at the next Convert.
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcessRunner.h"
#include "ConversionRun.h"
#include "KernelFeatures.h"
#include "PrivateTempFolder.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "RunLeftovers.h"
#include "RunMessages.h"
#include "SandboxSelfCheck.h"
#include "SandboxTrial.h"
#include "StandInDecoder.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::TempDir;

void Pause(const std::vector<int>&) { ::usleep(5000); }

struct SelfCheckCase {
  const char* name;
  std::vector<long> refused;  // calls refused besides the filter's lists
  bool filterStays;
};

void PrintTo(const SelfCheckCase& c, std::ostream* os) { *os << c.name; }

class SandboxSelfCheckTest : public ::testing::TestWithParam<SelfCheckCase> {};

TEST_P(SandboxSelfCheckTest, KeepsTheLayersTheDecoderRunsUnder) {
  const SelfCheckCase& c = GetParam();
  PrivateTempFolder folder;
  SandboxPolicy wanted;
  wanted.alsoRefused = c.refused;
  const StopToken stop;
  const SandboxInForce inForce =
      CheckSandbox(test::BundledDecoderFolder() + "dcraw", test::BundledDecoderFolder() + "ulvenar-writer",
                   folder.Path(), wanted, stop, Pause);

  EXPECT_TRUE(inForce.decoded);
  EXPECT_EQ(inForce.policy.filter, c.filterStays);
  EXPECT_EQ(inForce.policy.landlockAbiCap, wanted.landlockAbiCap) << "Landlock stays";
  EXPECT_EQ(inForce.applied.filterInstalled, c.filterStays);
  EXPECT_EQ(inForce.applied.landlockRestricted, test::KernelLandlockAbi() > 0);
  EXPECT_EQ(inForce.applied.namespaceConfined, test::SystemMakesUserNamespaces());
  EXPECT_TRUE(inForce.applied.limitsSet);
  const std::string said = DescribeSandbox(inForce);
  EXPECT_NE(said.find(c.filterStays ? "seccomp filter in force" : "no seccomp filter"), std::string::npos) << said;
  // The check removes its slots' folders.
  EXPECT_EQ(test::NamesInFolder(folder.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Refusals, SandboxSelfCheckTest,
                         ::testing::Values(SelfCheckCase{"nothing_refused", {}, true},
                                           // The loader and the decoder open every file with it.
                                           SelfCheckCase{"a_needed_call_refused", {__NR_openat}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that fails whatever the layers: every layer stays, and the
// check says so.
TEST(SandboxSelfCheckFailureTest, ADecoderThatNeverDecodesLeavesEveryLayerInForce) {
  TempDir appDir;
  std::filesystem::copy_file(test::BundledDecoderFolder() + "dcraw", appDir.File("dcraw"));
  test::PlaceWriterBeside(appDir.Path());
  // A copy that ends at once: its first bytes no longer make a program.
  auto bytes = test::ReadFileBytes(appDir.File("dcraw"));
  bytes[0] = 'X';
  test::WriteFileBytes(appDir.File("dcraw"), bytes);
  PrivateTempFolder folder;
  const StopToken stop;
  const SandboxInForce inForce = CheckSandbox(appDir.File("dcraw"), test::BundledDecoderFolder() + "ulvenar-writer",
                                              folder.Path(), SandboxPolicy{}, stop, Pause);
  EXPECT_FALSE(inForce.decoded);
  EXPECT_EQ(inForce.policy, SandboxPolicy{});
  EXPECT_TRUE(inForce.leftOut.empty());
  EXPECT_NE(DescribeSandbox(inForce).find("failed its self-check"), std::string::npos);
}

// The window of a run whose decoder is the probe: as a row's message is
// shown, the slot of that row is still there, and so is the probe's report
// in it (the run removes its slots' folders as it ends). Each report is read
// then, and removed so that the next message does not read it again.
class ReportReadingHost : public test::RecordingHost {
 public:
  std::string privateFolder;
  std::vector<test::ProbeReport> reports;

  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(privateFolder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->path().extension() != ".report") continue;
      reports.push_back(test::ReadProbeReport(it->path().string()));
      std::filesystem::remove(it->path(), ignored);
    }
    return RecordingHost::ShowMessage(kind, buttons, text);
  }
};

// What a crafted raw file's decoder tried in a run, from its report, and what it changed.
struct CraftedRawSeen {
  std::vector<std::string> done;  // the attempts that went through
  std::vector<std::string> changedOutside;
  std::vector<std::string> messages;
  std::size_t reports = 0;  // the probe's reports read: one for each decoder that ran on the crafted raw
};

// Converts the scene's crafted raw file with the probe as the decoder, free
// of nothing: the run's own self-check decides the layers.
CraftedRawSeen ConvertCraftedRaw(ConversionRun& run, ReportReadingHost& host, const test::ProbeScene& scene) {
  host.rows = {scene.Source()};
  host.messages.clear();
  host.reports.clear();
  host.privateFolder = run.PrivateFolder();
  run.ConvertButtonClick(host.Inputs());
  CraftedRawSeen seen;
  seen.messages = host.messages;
  seen.reports = host.reports.size();
  for (const test::ProbeReport& report : host.reports)
    for (const std::string& attempt : report.order)
      if (report.attempts.at(attempt).done && attempt != "read_raw" && attempt.find("own_slot") == std::string::npos)
        seen.done.push_back(attempt);
  seen.changedOutside = scene.ChangedOutside();
  return seen;
}

// A decoder that decodes no photo, the self-check's raw file included, and
// turns on a crafted one: the check decodes under no layer, and the crafted
// raw file then meets every layer. Had the check fallen back to the limits
// alone, the file would reach the user's files, the network and a shell.
TEST(SandboxSelfCheckFailClosedTest, ACraftedRawAfterAFailedCheckMeetsEveryLayer) {
  TempDir appDir, out;
  std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-sandbox-probe", appDir.File("dcraw"));
  test::PlaceWriterBeside(appDir.Path());
  const test::ProbeScene scene({}, true);
  ReportReadingHost host;
  host.folderText = out.Path();
  RunOptions options;
  options.signature = test::SignatureOfFile(appDir.File("dcraw"));
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, options);

  const CraftedRawSeen seen = ConvertCraftedRaw(run, host, scene);
  EXPECT_EQ(seen.messages, std::vector<std::string>{test::DecoderFailure(scene.Source())});
  ASSERT_EQ(seen.reports, 1u) << "the crafted raw's decoder left no report";
  EXPECT_EQ(seen.done, std::vector<std::string>{}) << "attempts that went through";
  EXPECT_EQ(seen.changedOutside, std::vector<std::string>{});
}

// The first Convert of a session meets a full temporary disk: the check
// cannot even write its raw file, and so decodes under nothing. Once there
// is room again, a later Convert checks again, and a crafted raw file meets
// every layer. (The full disk is a file size limit in a child process: the
// check's write fails as it would with ENOSPC.)
TEST(SandboxSelfCheckFailClosedTest, AFullDiskAtTheFirstConvertIsCheckedAgainLater) {
  TempDir appDir, out, raws;
  std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-sandbox-probe", appDir.File("dcraw"));
  test::PlaceWriterBeside(appDir.Path());
  const test::ChildReport child = test::RunInChild([&](const test::ReportToParent& report) {
    ::signal(SIGXFSZ, SIG_IGN);
    const test::ProbeScene scene;
    ReportReadingHost host;
    host.folderText = out.Path();
    RunOptions options;
    options.signature = test::SignatureOfFile(appDir.File("dcraw"));
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, options);
    rlimit full{};
    ::getrlimit(RLIMIT_FSIZE, &full);
    const rlimit room = full;
    full.rlim_cur = 1024;  // below the check's raw file
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) {
      report("stopped", "no file size limit");
      return;
    }
    ConvertCraftedRaw(run, host, scene);
    ::setrlimit(RLIMIT_FSIZE, &room);
    const CraftedRawSeen seen = ConvertCraftedRaw(run, host, scene);
    report("reports", std::to_string(seen.reports));
    for (const std::string& attempt : seen.done) report("done", attempt);
    for (const std::string& attempt : seen.changedOutside) report("changed", attempt);
    for (const std::string& message : seen.messages) report("message", message);
  });
  ASSERT_TRUE(child.EndedNormally()) << child.HowItEnded();
  ASSERT_EQ(child.Value("reports"), "1") << "the crafted raw's decoder left no report";
  EXPECT_EQ(child.Values("done"), std::vector<std::string>{}) << "attempts that went through";
  EXPECT_EQ(child.Values("changed"), std::vector<std::string>{});
  ASSERT_EQ(child.Values("message").size(), 1u);
  EXPECT_NE(child.Values("message")[0].find("Failed to open the file"), std::string::npos);
}

// A whole run whose decoder would fail on every raw under the filter: the
// session's self-check notices, and the photo converts.
TEST(SandboxSelfCheckRunTest, ARefusedCallTheDecoderNeedsDoesNotMakeGoodRawsDamaged) {
  TempDir work;
  test::WriteRawFixture(work.File("IMG_0001.CR2"), test::PhotoLikeScene(48, 40, 3));
  test::RecordingHost host;
  host.rows = {work.File("IMG_0001.CR2")};
  host.folderText = work.Path();
  RunOptions options;
  options.sandbox.alsoRefused = {__NR_openat};
  ConversionRun run(host, host, test::BundledDecoderFolder(), host.stop, options);
  run.ConvertButtonClick(host.Inputs());
  EXPECT_EQ(host.messages, std::vector<std::string>{test::Summary(1)});
  EXPECT_GT(test::ReadFileBytes(work.File("IMG_0001.jpg")).size(), 100u);
}

}  // namespace
}  // namespace ulvenar
