// The row's turn at its decoder, as the user hears of it: a decoder that
// cannot be started is "Failed to convert.", one that left no TIFF to work on
// names the row's raw file; either ends the run at that row, with no summary
// and nothing of the later rows. A decoder that left its TIFF lets the row go
// on to its output.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "ConversionRun.h"
#include "RecordingHost.h"
#include "RunMessages.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::TempDir;

enum class Said { FailedToConvert, Damaged, Converted };

struct VerdictCase {
  const char* name;
  std::string (*body)(const std::string& tiffSource);
  bool unstartable;
  Said said;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class RunDecoderTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RunDecoderTest, TellsHowTheDecoderEndedAndStopsTheRunWhenItLeftNoTiff) {
  const VerdictCase& c = GetParam();
  TempDir work, appDir;
  test::WriteRgbTiff(work.File("decoded.tiff"), test::RgbImage::RedOnBlue(7, 5));
  const DecoderSignature signature = test::WriteStandInDecoder(appDir.Path(), c.body(work.File("decoded.tiff")));
  if (c.unstartable) {
    ASSERT_EQ(chmod(appDir.File("dcraw").c_str(), 0644), 0);
  }
  std::filesystem::create_directories(work.File("out"));
  test::RecordingHost host;
  for (const char* name : {"a", "b"}) {
    host.rows.push_back(work.File(std::string(name) + ".cr2"));
    test::WriteFileText(host.rows.back(), name);
  }
  host.folderText = work.File("out");
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature));
  run.ConvertButtonClick(host.Inputs());

  switch (c.said) {
    case Said::FailedToConvert:
      EXPECT_EQ(host.messages, std::vector<std::string>{"Error Ok: Failed to convert."});
      break;
    case Said::Damaged: EXPECT_EQ(host.messages, std::vector<std::string>{test::DecoderFailure(host.rows[0])}); break;
    case Said::Converted: EXPECT_EQ(host.messages, std::vector<std::string>{test::Summary(2)}); break;
  }
  const bool stopped = c.said != Said::Converted;
  const std::vector<std::string> outputs =
      stopped ? std::vector<std::string>{} : std::vector<std::string>{"a.jpg", "b.jpg"};
  EXPECT_EQ(test::ListFolder(work.File("out")), outputs);
  // The second row is never reached when the first one's decoder failed.
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "select 1"), stopped ? 0 : 1);
  EXPECT_EQ(host.calls.back(), stopped ? "idle" : "open " + work.File("out/b.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunDecoderTest,
    ::testing::Values(
        VerdictCase{"not_executable", [](const std::string&) { return test::SilentDecoder(); }, true,
                    Said::FailedToConvert},
        VerdictCase{"crashes", [](const std::string&) { return test::CrashingDecoder(); }, false, Said::Damaged},
        VerdictCase{"writes_an_empty_tiff", [](const std::string&) { return test::EmptyTiffDecoder(); }, false,
                    Said::Damaged},
        VerdictCase{"writes_nothing_with_status_0", [](const std::string&) { return test::SilentDecoder(); }, false,
                    Said::Damaged},
        VerdictCase{"whole_tiff_with_status_1", [](const std::string& t) { return test::CopyingDecoder(t, 1); }, false,
                    Said::Damaged},
        VerdictCase{"whole_tiff_with_status_0", [](const std::string& t) { return test::CopyingDecoder(t, 0); }, false,
                    Said::Converted}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
