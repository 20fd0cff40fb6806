// What PrepareTranscodedOutput reports when it cannot write the output: the loader's
// text, the output file's failing step, the encoder's own result, each passed
// on as the first failure met, and the earlier output left as it was.
#include "TiffTranscode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "BmpWriter.h"
#include "Committed.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::RgbImage;

enum class Input { None, Small, Large, BeyondMemory };

struct FailureCase {
  const char* name;
  Input input;
  const char* output;           // in the test's folder
  std::uint64_t fileSizeLimit;  // 0: none
  BitmapEncoder encode;
  WriteResult (*expected)(const std::string& tiffPath);
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

WriteResult Bmp32(Bitmap& bitmap, ByteSink& sink) { return EncodeBmp(bitmap.View(), 32, sink); }

WriteResult CannotOpen(const std::string& tiffPath) {
  return WriteResult::LoadFailed("Unable to open file '" + tiffPath + "'");
}
WriteResult NoBuffer(const std::string&) { return WriteResult::LoadFailed("Unable to create TBitmap buffer"); }
WriteResult NoFolder(const std::string&) {
  return WriteResult::SinkFailed("open: " + std::string(std::strerror(ENOENT)));
}
WriteResult FileSizeLimitMet(const std::string&) { return WriteResult::SinkFailed(test::FileSizeLimitWriteFailure()); }
WriteResult EncoderRefusal(const std::string&) { return WriteResult::Refused("not this picture"); }
WriteResult NoMemory(const std::string&) { return WriteResult::OutOfMemory(); }
WriteResult NoEncoder(const std::string&) { return WriteResult::Refused("no encoder was given"); }

class TranscodeFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TranscodeFailureTest, SaysWhyAndLeavesTheEarlierOutput) {
  const FailureCase& c = GetParam();
  test::TempDir dir;
  const std::string tiff = dir.File("in.tiff");
  switch (c.input) {
    case Input::None: break;
    case Input::Small: test::WriteRgbTiff(tiff, RgbImage::Noise(13, 7, 2)); break;
    // 1.2 MB at 32 bits: one write larger than the output's buffer goes straight to the file.
    case Input::Large: test::WriteRgbTiff(tiff, RgbImage::Noise(600, 500, 2)); break;
    // Refused by the loader before any memory is asked for: over one gigapixel.
    case Input::BeyondMemory: test::WriteFileBytes(tiff, test::RgbTiffDirectoryBytes(40000, 40000)); break;
  }
  test::WriteFileText(dir.File("out.bmp"), "earlier");
  const auto before = test::ListFolder(dir.Path());
  WriteResult result = WriteResult::Written();
  {
    std::unique_ptr<test::ScopedFileSizeLimit> limit;
    if (c.fileSizeLimit > 0) limit = std::make_unique<test::ScopedFileSizeLimit>(c.fileSizeLimit);
    result = test::Committed(PrepareTranscodedOutput(tiff, dir.File(c.output), c.encode));
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(result, c.expected(tiff));
  const auto bytes = test::ReadFileBytes(dir.File("out.bmp"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier");
  EXPECT_EQ(test::ListFolder(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscodeFailureTest,
    ::testing::Values(FailureCase{"MissingTiff", Input::None, "out.bmp", 0, Bmp32, CannotOpen},
                      FailureCase{"PictureBeyondMemory", Input::BeyondMemory, "out.bmp", 0, Bmp32, NoBuffer},
                      FailureCase{"MissingFolder", Input::Small, "missing/out.bmp", 0, Bmp32, NoFolder},
                      // The encoder's write fails at once; the encoder itself cannot say why.
                      FailureCase{"DiskFullWhileEncoding", Input::Large, "out.bmp", 4096, Bmp32, FileSizeLimitMet},
                      // The whole file sits in the output's buffer until the commit writes it.
                      FailureCase{"DiskFullAtCommit", Input::Small, "out.bmp", 100, Bmp32, FileSizeLimitMet},
                      FailureCase{"EncoderRefuses", Input::Small, "out.bmp", 0,
                                  [](Bitmap&, ByteSink&) { return WriteResult::Refused("not this picture"); },
                                  EncoderRefusal},
                      FailureCase{"EncoderThrows", Input::Small, "out.bmp", 0,
                                  [](Bitmap&, ByteSink& sink) -> WriteResult {
                                    sink.Write("BM", 2);
                                    throw std::bad_alloc();
                                  },
                                  NoMemory},
                      FailureCase{"NoEncoder", Input::Small, "out.bmp", 0, BitmapEncoder{}, NoEncoder}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
