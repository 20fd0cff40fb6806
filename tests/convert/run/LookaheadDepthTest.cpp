// How many rows a run works on at once, from the machine's room: the
// smallest of what cores, memory, temporary space and rows allow, never 0.
#include <gtest/gtest.h>

#include "LookaheadDepth.h"
#include "ReferenceTools.h"

namespace ulvenar {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = kMiB << 10;
constexpr std::uint64_t kRaw20Mp = 40 * kMiB;  // an uncompressed 20-megapixel raw file

struct DepthCase {
  const char* name;
  MachineRoom room;
  std::uint64_t largestRaw;
  int rows;
  int slots;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class LookaheadDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(LookaheadDepthTest, TakesTheTightestLimit) {
  const DepthCase& c = GetParam();
  const LookaheadDepth depth = ChooseLookaheadDepth(c.room, c.largestRaw, c.rows);
  EXPECT_EQ(depth.slotCount, c.slots) << depth.Explain();
}

INSTANTIATE_TEST_SUITE_P(
    Machines, LookaheadDepthTest,
    ::testing::Values(DepthCase{"two_cores_plenty_of_room", {2, 24 * kGiB, 80 * kGiB}, kRaw20Mp, 4, 2},
                      DepthCase{"eight_cores", {8, 64 * kGiB, 500 * kGiB}, kRaw20Mp, 50, 8},
                      DepthCase{"fewer_rows_than_cores", {8, 64 * kGiB, 500 * kGiB}, kRaw20Mp, 3, 3},
                      // A 20-megapixel slot asks for some 400 MB.
                      DepthCase{"memory_for_two", {8, 900 * kMiB, 500 * kGiB}, kRaw20Mp, 50, 2},
                      DepthCase{"temporary_space_for_three", {8, 64 * kGiB, 420 * kMiB}, kRaw20Mp, 50, 3},
                      DepthCase{"no_room_at_all_still_one", {4, 0, 0}, kRaw20Mp, 10, 1},
                      DepthCase{"no_rows_still_one", {4, 64 * kGiB, 500 * kGiB}, kRaw20Mp, 0, 1},
                      DepthCase{"small_raws_many_slots", {16, 4 * kGiB, 10 * kGiB}, 2 * kMiB, 100, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LookaheadDepthTest, ExplainsEachLimit) {
  const LookaheadDepth depth = ChooseLookaheadDepth({2, 24 * kGiB, 80 * kGiB}, kRaw20Mp, 4);
  const std::string text = depth.Explain();
  for (const char* part : {"2 slot(s)", "cores allow 2", "memory", "temporary space", "rows 4"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing from: " << text;
}

// The cores are those this process may run on, as nproc counts them: fewer
// than the machine has under taskset or a container's CPU set.
TEST(LookaheadDepthTest, MeasuresThisMachine) {
  const MachineRoom room = MeasureMachineRoom("/tmp");
  const test::ToolRun nproc = test::RunTool({"nproc"});
  ASSERT_EQ(nproc.exitStatus, 0) << "nproc could not be run";
  EXPECT_EQ(std::to_string(room.cores) + "\n", std::string(nproc.output.begin(), nproc.output.end()));
  EXPECT_GT(room.availableMemoryBytes, 0u);
  EXPECT_GT(room.freeTemporaryBytes, 0u);
}

}  // namespace
}  // namespace ulvenar
