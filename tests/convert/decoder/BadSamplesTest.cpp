// Canon raw files that hold no decodable picture (metadata only, cut short,
// fuzzer finds) run through the bundled decoder in its sandbox: each decoder
// ends by itself with status 1 and leaves no TIFF behind, which the run tells
// as the decoder's failure message (RunFaultsTest, UndecodableSamplesTest).
#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "AwaitJob.h"
#include "DecoderJob.h"
#include "FileQueries.h"
#include "PrivateTempFolder.h"
#include "RunLeftovers.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

// Holds the bare file name; the test puts the samples folder in front of it.
struct BadSample {
  const char* fileName;
};

void PrintTo(const BadSample& sample, std::ostream* os) { *os << sample.fileName; }

// gtest names allow letters, digits and underscores only.
std::string RowName(const char* fileName) {
  // "file-format__image_sample.cr2" becomes "file_format__image_sample_cr2". The extension stays
  // part of the name, which keeps the .cr2 and .crw samples of the same stem apart; GoogleTest
  // requires the names within a suite to be unique.
  std::string name = fileName;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class BadSamplesTest : public ::testing::TestWithParam<BadSample> {};

// Runs one sample through a decoder job of its own, then checks both what the job reports and what
// is on disk.
TEST_P(BadSamplesTest, DecoderFailsAndLeavesNoTiff) {
  const std::string source = std::string(ULVENAR_BAD_SAMPLES_DIR) + "/" + GetParam().fileName;
  // A missing or empty sample could make the decoder fail as well, and the test would then pass
  // without having tried the sample's contents.
  ASSERT_GT(QueryFileSize(source), 0) << source;
  PrivateTempFolder folder;
  // Locals are destroyed in reverse order, so the folder declared above outlives the slot drawn in
  // it and the job that uses the slot.
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(folder.Path());
  ASSERT_TRUE(slot);
  // Nothing here requests a stop, so the job is left to end without one.
  const StopToken stop;
  // The folder and "dcraw" are joined without a separator, so the folder text has to end in a
  // slash.
  DecoderJob job(DecoderProgram{test::BundledDecoderFolder() + "dcraw", DecoderConfinement::Sandboxed, {}}, *slot,
                 source, kRunLimits, stop);

  const DecoderOutcome& outcome = test::AwaitJob(job);
  // An exit status means something only for a process that ended by itself, so the kind of ending
  // is checked along with the 1.
  EXPECT_EQ(outcome.end, DecoderEnd::Exited);
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.tiff, DecoderTiff::None);
  EXPECT_FALSE(outcome.LeftATiff());
  // Looks at the slot's path directly: the outcome could report no TIFF while a partly written
  // file still lay there.
  EXPECT_FALSE(test::PathExists(slot->tiffPath));
}

// A new sample needs its exact file name here and a name that is still unique once RowName has
// replaced the punctuation.
INSTANTIATE_TEST_SUITE_P(
    Samples, BadSamplesTest,
    ::testing::Values(BadSample{"exiftool__t_images_CanonRaw.cr2"}, BadSample{"exiftool__t_images_CanonRaw.crw"},
                      BadSample{"exiv2__exiv2-canon-powershot-s40.crw"}, BadSample{"exiv2__issue_1097_poc.crw"},
                      BadSample{"exiv2__issue_1530_poc.crw"}, BadSample{"exiv2__issue_1827_poc.crw"},
                      BadSample{"exiv2__issue_1887_poc.crw"}, BadSample{"exiv2__issue_841_poc.crw"},
                      BadSample{"exiv2__issue_843_poc.crw"}, BadSample{"exiv2__issue_9324_poc.crw"},
                      BadSample{"exiv2__issue_ghsa_hxph_pv7w_8649_poc.crw"},
                      BadSample{"exiv2__issue_ghsa_m479_7frc_gqqg_poc.crw"},
                      BadSample{"exiv2__issue_ghsa_mv9g_fxh2_m49m.crw"}, BadSample{"file-format__image_sample.cr2"},
                      BadSample{"file-format__image_sample.crw"}, BadSample{"image-type__test.cr2"},
                      BadSample{"marcel__magic_image_x-canon-cr2_x-canon-cr2.cr2"},
                      BadSample{"marcel__magic_image_x-raw-canon_x-raw-canon.crw"},
                      BadSample{"marcel__name_image_x-canon-cr2_cr2.cr2"},
                      BadSample{"marcel__name_image_x-canon-cr2_file.cr2"}, BadSample{"testdata__test.cr2"}),
    [](const auto& info) { return RowName(info.param.fileName); });

}  // namespace
}  // namespace ulvenar
