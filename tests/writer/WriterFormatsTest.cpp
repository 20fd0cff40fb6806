// What the writer program writes of each format from the decoder's TIFF and
// reports, once its output is put in place: the copy refuses a TIFF that is
// not whole, the encoders pass on the loader's text, and a sink that fails is
// the output's failure, with its reason.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DescriptorSink.h"
#include "OutputFile.h"
#include "OutputFormats.h"
#include "TestFiles.h"
#include "TiffFixtures.h"
#include "WriterFormats.h"

namespace ulvenar {
namespace {

using test::RgbImage;

enum class Tiff { Whole, CutShort };

struct WriteCase {
  const char* name;
  const char* format;  // its short name
  Tiff tiff;
  const char* output;           // in the test's folder
  std::uint64_t fileSizeLimit;  // 0: none
  WriteResult (*expected)(const std::string& tiffPath);
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

WriteResult Written(const std::string&) { return WriteResult::Written(); }
WriteResult NotWhole(const std::string&) { return WriteResult::Refused("the decoder's TIFF is cut short or damaged"); }
WriteResult CannotOpen(const std::string& tiffPath) {
  return WriteResult::LoadFailed("Unable to open file '" + tiffPath + "'");
}
WriteResult FileSizeLimitMet(const std::string&) { return WriteResult::SinkFailed(test::FileSizeLimitWriteFailure()); }

class WriteOutputTest : public ::testing::TestWithParam<WriteCase> {};

// As the run hands them over: the TIFF open, and the output's temporary
// file (under a file size limit of `limit` bytes, 0 none), which is put in
// place once the format is written.
WriteResult WriteAsTheRunHandsItOver(const OutputFormat& format, const std::string& tiff, const std::string& output,
                                     std::uint64_t limit) {
  const int tiffFd = ::open(tiff.c_str(), O_RDONLY | O_CLOEXEC);
  if (tiffFd < 0) return WriteResult::LoadFailed("the test's TIFF is not there");
  OutputFile file;
  WriteResult result = WriteResult::SinkFailed(file.FailureReason());
  if (file.Open(output)) {
    DescriptorSink sink(file.Descriptor());
    {
      std::unique_ptr<test::ScopedFileSizeLimit> scoped;
      if (limit > 0) scoped = std::make_unique<test::ScopedFileSizeLimit>(limit);
      result = WriteFormat(format, tiffFd, tiff, sink);
    }
    if (result && !file.Commit()) result = WriteResult::SinkFailed(file.FailureReason());
  }
  ::close(tiffFd);
  return result;
}

TEST_P(WriteOutputTest, ReportsWhatBecameOfTheOutput) {
  const WriteCase& c = GetParam();
  test::TempDir dir;
  const std::string tiff = dir.File("decoded.tiff");
  const std::vector<std::uint8_t> whole = test::RgbTiffBytes(RgbImage::Noise(9, 6, 4), 2);
  if (c.tiff == Tiff::Whole) test::WriteFileBytes(tiff, whole);
  if (c.tiff == Tiff::CutShort) test::WriteFileBytes(tiff, std::vector<std::uint8_t>(whole.begin(), whole.end() - 20));
  const std::string output = dir.File(c.output);
  const OutputFormat* format = FormatNamed(c.format);
  ASSERT_NE(format, nullptr);
  const WriteResult result = WriteAsTheRunHandsItOver(*format, tiff, output, c.fileSizeLimit);
  EXPECT_EQ(result, c.expected(tiff));
  EXPECT_EQ(test::PathExists(output), result.ok());
  EXPECT_EQ(test::ListFolder(dir.Path()).size(), 1u + (result.ok() ? 1u : 0u)) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteOutputTest,
    ::testing::Values(WriteCase{"JpegWritten", "jpeg", Tiff::Whole, "out.jpg", 0, Written},
                      WriteCase{"TiffCopyWritten", "tiff", Tiff::Whole, "out.tiff", 0, Written},
                      WriteCase{"JpegOfCutTiff", "jpeg", Tiff::CutShort, "out.jpg", 0, CannotOpen},
                      WriteCase{"TiffCopyOfCutTiff", "tiff", Tiff::CutShort, "out.tiff", 0, NotWhole},
                      // A full disk: the encoder's write, or the copy, fails with the file's reason.
                      WriteCase{"TiffCopyOntoAFullDisk", "tiff", Tiff::Whole, "out.tiff", 64, FileSizeLimitMet},
                      WriteCase{"Bmp4OntoAFullDisk", "bmp4", Tiff::Whole, "out.bmp", 64, FileSizeLimitMet}),
    [](const auto& info) { return std::string(info.param.name); });

// Every format of the table has its writer: an encoder, or the TIFF's copy.
TEST(WriterFormatsTest, EveryFormatOfTheTableIsWritten) {
  for (const OutputFormat& format : kOutputFormats) {
    SCOPED_TRACE(format.shortName);
    EXPECT_EQ(static_cast<bool>(FormatEncoder(format)), std::string(format.shortName) != "tiff");
  }
}

}  // namespace
}  // namespace ulvenar
