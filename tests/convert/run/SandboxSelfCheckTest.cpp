// The sandbox's self-check, with the bundled decoder on the raw file the
// program carries: under every layer when it can, without the filter when a
// call the decoder needs is refused, and with the limits alone when even that
// fails; a whole run then converts as ever.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "ConversionRun.h"
#include "PrivateTempFolder.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "RunLeftovers.h"
#include "RunMessages.h"
#include "SandboxSelfCheck.h"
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
      CheckSandbox(test::BundledDecoderFolder() + "dcraw", folder.Path(), wanted, stop, Pause);

  EXPECT_TRUE(inForce.decoded);
  EXPECT_EQ(inForce.policy.filter, c.filterStays);
  EXPECT_EQ(inForce.policy.landlockAbiCap, wanted.landlockAbiCap) << "Landlock stays";
  EXPECT_EQ(inForce.applied.filterInstalled, c.filterStays);
  EXPECT_EQ(inForce.applied.landlockRestricted, LandlockAbi() > 0);
  EXPECT_TRUE(inForce.applied.limitsSet);
  const std::string said = DescribeSandbox(inForce);
  EXPECT_NE(said.find(c.filterStays ? "seccomp filter in force" : "no seccomp filter"), std::string::npos) << said;
  // The check leaves nothing but its slots' placeholders.
  EXPECT_EQ(test::NamesOtherThanPlaceholders(folder.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Refusals, SandboxSelfCheckTest,
                         ::testing::Values(SelfCheckCase{"nothing_refused", {}, true},
                                           // The loader and the decoder open every file with it.
                                           SelfCheckCase{"a_needed_call_refused", {__NR_openat}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that fails whatever the layers: the limits alone stay, and the
// check says so.
TEST(SandboxSelfCheckFailureTest, ADecoderThatNeverDecodesLeavesTheLimitsAlone) {
  TempDir appDir;
  std::filesystem::copy_file(test::BundledDecoderFolder() + "dcraw", appDir.File("dcraw"));
  // A copy that ends at once: its first bytes no longer make a program.
  auto bytes = test::ReadFileBytes(appDir.File("dcraw"));
  bytes[0] = 'X';
  test::WriteFileBytes(appDir.File("dcraw"), bytes);
  PrivateTempFolder folder;
  const StopToken stop;
  const SandboxInForce inForce = CheckSandbox(appDir.File("dcraw"), folder.Path(), SandboxPolicy{}, stop, Pause);
  EXPECT_FALSE(inForce.decoded);
  EXPECT_FALSE(inForce.policy.filter);
  EXPECT_EQ(inForce.policy.landlockAbiCap, 0);
  EXPECT_NE(DescribeSandbox(inForce).find("failed its self-check"), std::string::npos);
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
