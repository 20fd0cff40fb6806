// What a format's row writes from the decoder's TIFF and reports, once its
// output is put in place: the copy refuses a TIFF that is not whole, the
// encoders pass on the loader's text, and a folder that is not there is the
// output's failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Committed.h"
#include "OutputFormats.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::RgbImage;

// Each case puts a small TIFF, whole, cut or not at all, into a temporary folder, finds a format
// by its short name, runs that format's write and passes what it returns through Committed. The
// result must equal the one the case's own function builds, and the output must exist exactly when
// that result is ok. A count of the folder's files then shows whether anything else stayed behind.
enum class Tiff { Whole, CutShort, Missing };

struct WriteCase {
  const char* name;
  const char* format;  // its short name
  Tiff tiff;
  const char* output;  // in the test's folder
  // A function and not a value, because the loader's text quotes the TIFF's path, which is known
  // only once the test has its folder.
  WriteResult (*expected)(const std::string& tiffPath);
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

WriteResult Written(const std::string&) { return WriteResult::Written(); }
WriteResult NotWhole(const std::string&) { return WriteResult::Refused("the decoder's TIFF is cut short or damaged"); }
WriteResult CannotOpen(const std::string& tiffPath) {
  return WriteResult::LoadFailed("Unable to open file '" + tiffPath + "'");
}
// Built from strerror, so the expected text follows the system's own wording for ENOENT.
WriteResult NoFolder(const std::string&) {
  return WriteResult::SinkFailed("open: " + std::string(std::strerror(ENOENT)));
}

class WriteOutputTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteOutputTest, ReportsWhatBecameOfTheOutput) {
  const WriteCase& c = GetParam();
  test::TempDir dir;
  const std::string tiff = dir.File("decoded.tiff");
  const std::vector<std::uint8_t> whole = test::RgbTiffBytes(RgbImage::Noise(9, 6, 4), 2);
  if (c.tiff == Tiff::Whole) test::WriteFileBytes(tiff, whole);
  // Losing 20 bytes leaves a file that exists but lacks its tail. Missing matches neither line, so
  // nothing is written for it.
  if (c.tiff == Tiff::CutShort) test::WriteFileBytes(tiff, std::vector<std::uint8_t>(whole.begin(), whole.end() - 20));
  const std::string output = dir.File(c.output);
  const OutputFormat* format = FormatNamed(c.format);
  ASSERT_NE(format, nullptr);
  const WriteResult result = test::Committed(format->write(tiff, output, nullptr));
  EXPECT_EQ(result, c.expected(tiff));
  EXPECT_EQ(test::PathExists(output), result.ok());
  const std::size_t files = test::ListFolder(dir.Path()).size();
  // One for the TIFF unless it is missing, one more for a successful output: TiffCopyWritten
  // expects 2, JpegOfCutTiff 1, Bmp4OfMissingTiff 0.
  EXPECT_EQ(files, (c.tiff == Tiff::Missing ? 0u : 1u) + (result.ok() ? 1u : 0u)) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteOutputTest,
    ::testing::Values(WriteCase{"JpegWritten", "jpeg", Tiff::Whole, "out.jpg", Written},
                      WriteCase{"TiffCopyWritten", "tiff", Tiff::Whole, "out.tiff", Written},
                      WriteCase{"JpegOfCutTiff", "jpeg", Tiff::CutShort, "out.jpg", CannotOpen},
                      WriteCase{"Bmp4OfMissingTiff", "bmp4", Tiff::Missing, "out.bmp", CannotOpen},
                      WriteCase{"TiffCopyOfCutTiff", "tiff", Tiff::CutShort, "out.tiff", NotWhole},
                      WriteCase{"TiffCopyOfMissingTiff", "tiff", Tiff::Missing, "out.tiff", NotWhole},
                      WriteCase{"TiffCopyIntoMissingFolder", "tiff", Tiff::Whole, "missing/out.tiff", NoFolder},
                      WriteCase{"Bmp4IntoMissingFolder", "bmp4", Tiff::Whole, "missing/out.bmp", NoFolder}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
