// The row whose turn it is runs at the program's own priority; rows started
// ahead of it run 10 lower, so that the photo the user waits for gets the
// cores first. Each decoder writes down its raw file's text and its nice
// value (field 19 of /proc/<pid>/stat) as it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "ConversionRun.h"
#include "RecordingHost.h"
#include "RunMessages.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

struct PriorityCase {
  const char* name;
  int slots;
  std::map<std::string, int> niceness;  // each row's decoder's nice value, by its raw file's text
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class RowPriorityTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(RowPriorityTest, RowsAheadYieldToTheRowWhoseTurnItIs) {
  const PriorityCase& c = GetParam();
  TempDir work, appDir;
  test::WriteRgbTiff(work.File("small.tiff"), test::RgbImage::RedOnBlue(7, 5));
  const std::string record = work.File("niceness");
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), "echo \"$(cat \"$2\") $(cut -d' ' -f19 /proc/$$/stat)\" >> '" + record +
                                                   "'\ncat '" + work.File("small.tiff") + "' > \"${2%.*}.tiff\"\n");
  // The test's own nice value is the base: the program lowers its rows relative to its own.
  std::ifstream ownStat("/proc/self/stat");
  std::string field;
  for (int i = 1; i <= 19 && ownStat >> field; ++i) {}
  const int base = std::stoi(field);

  test::RecordingHost host;
  for (const auto& [text, niceness] : c.niceness) {
    host.rows.push_back(work.File(text + ".cr2"));
    test::WriteFileText(host.rows.back(), text);
  }
  host.folderText = work.File("out");
  std::filesystem::create_directories(host.folderText);
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 60s, c.slots));
  run.ConvertButtonClick(host.Inputs());
  ASSERT_EQ(host.messages, std::vector<std::string>{test::Summary(static_cast<int>(c.niceness.size()))});

  std::map<std::string, int> seen;
  std::ifstream said(record);
  for (std::string text; said >> text;) said >> seen[text];
  std::map<std::string, int> expected;
  for (const auto& [text, niceness] : c.niceness) expected[text] = std::min(base + niceness, 19);
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Slots, RowPriorityTest,
                         ::testing::Values(
                             // b, c and d start beside a; e and f when a slot frees, while b has its turn.
                             PriorityCase{
                                 "four_slots", 4, {{"a", 0}, {"b", 10}, {"c", 10}, {"d", 10}, {"e", 10}, {"f", 10}}},
                             // One row at a time: each starts at its own turn.
                             PriorityCase{"one_slot", 1, {{"a", 0}, {"b", 0}, {"c", 0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
