// What TranscodeTiff reports when it cannot write the output: the loader's
// text, the output file's failing step, the encoder's own result, each passed
// on as the first failure met, and the earlier output left as it was (the
// output goes through its temporary file, as the run makes it). The writers'
// SaveTiffAs* entry points are this adapter with their encoder bound, so they
// appear here only where a writer fails in a way of its own.
#include "TiffTranscode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "BmpWriter.h"
#include "GifWriter.h"
#include "JpegWriter.h"
#include "PngWriter.h"
#include "TestFiles.h"
#include "TiffFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::RgbImage;

enum class Input { None, NotATiff, Small, Large, BeyondMemory, Wide65501, Wide65536 };

// Saves `tiffPath` as `outputPath` through one writer's entry point.
using Save = WriteResult (*)(const std::string& tiffPath, const std::string& outputPath);

struct FailureCase {
  const char* name;
  Input input;
  const char* output;  // in the test's folder; an earlier output of its name is there first
  // The file-size limit while saving: 0 none; below 0, that many bytes short
  // of the file the same save writes without a limit.
  std::int64_t fileSizeLimit;
  Save save;
  WriteResult (*expected)(const std::string& tiffPath);
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

WriteResult Bmp32(Bitmap& bitmap, ByteSink& sink) { return EncodeBmp(bitmap.View(), 32, sink); }

WriteResult Transcode(const std::string& tiff, const std::string& output, const BitmapEncoder& encode) {
  return test::WriteFromTiffFile(tiff, output, [&encode](int fd, const std::string& name, ByteSink& sink) {
    return TranscodeTiff(fd, name, encode, sink);
  });
}
WriteResult TranscodeToBmp32(const std::string& tiff, const std::string& output) {
  return Transcode(tiff, output, Bmp32);
}
WriteResult TranscodeWithRefusingEncoder(const std::string& tiff, const std::string& output) {
  return Transcode(tiff, output, [](Bitmap&, ByteSink&) { return WriteResult::Refused("not this picture"); });
}
WriteResult TranscodeWithThrowingEncoder(const std::string& tiff, const std::string& output) {
  return Transcode(tiff, output, [](Bitmap&, ByteSink& sink) -> WriteResult {
    sink.Write("BM", 2);
    throw std::bad_alloc();
  });
}
WriteResult TranscodeWithoutEncoder(const std::string& tiff, const std::string& output) {
  return Transcode(tiff, output, BitmapEncoder{});
}
WriteResult SaveJpeg(const std::string& tiff, const std::string& output) {
  return test::WriteFromTiffFile(tiff, output, [](int fd, const std::string& name, ByteSink& sink) {
    return SaveTiffAsJpeg(fd, name, 100, sink);
  });
}
WriteResult SavePng(const std::string& tiff, const std::string& output) {
  return test::WriteFromTiffFile(
      tiff, output, [](int fd, const std::string& name, ByteSink& sink) { return SaveTiffAsPng(fd, name, sink); });
}
WriteResult SaveGif(const std::string& tiff, const std::string& output) {
  return test::WriteFromTiffFile(
      tiff, output, [](int fd, const std::string& name, ByteSink& sink) { return SaveTiffAsGif(fd, name, sink); });
}
WriteResult SaveBmp16(const std::string& tiff, const std::string& output) {
  return test::WriteFromTiffFile(
      tiff, output, [](int fd, const std::string& name, ByteSink& sink) { return SaveTiffAsBmp(fd, name, 16, sink); });
}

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
WriteResult TooWideForJpeg(const std::string&) {
  return WriteResult::Refused("a width of 65501 is more than JPEG's 65500");
}
WriteResult TooWideForGif(const std::string&) {
  return WriteResult::Refused("a width of 65536 is more than GIF's 65535");
}
WriteResult NoSixteenBitBmp(const std::string&) {
  return WriteResult::Refused("a BMP of 16 bits per pixel is not one this writer makes: 32, 24, 8 or 4");
}

void MakeInput(Input input, const std::string& tiff) {
  switch (input) {
    case Input::None: break;
    case Input::NotATiff: test::WriteFileText(tiff, std::string("II*\0 not a TIFF", 16)); break;
    case Input::Small: test::WriteRgbTiff(tiff, RgbImage::Noise(13, 7, 2)); break;
    // 1.2 MB at 32 bits: one write larger than the output's buffer goes straight to the file.
    case Input::Large: test::WriteRgbTiff(tiff, RgbImage::Noise(600, 500, 2)); break;
    // Refused by the loader before any memory is asked for: over one gigapixel.
    case Input::BeyondMemory: test::WriteFileBytes(tiff, test::RgbTiffDirectoryBytes(40000, 40000)); break;
    case Input::Wide65501: test::WriteRgbTiff(tiff, RgbImage::RedOnBlue(65501, 1)); break;
    case Input::Wide65536: test::WriteRgbTiff(tiff, RgbImage::RedOnBlue(65536, 1)); break;
  }
}

class TranscodeFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TranscodeFailureTest, SaysWhyAndLeavesTheEarlierOutput) {
  const FailureCase& c = GetParam();
  test::TempDir dir;
  const std::string tiff = dir.File("in.tiff");
  MakeInput(c.input, tiff);
  std::uint64_t limit = c.fileSizeLimit > 0 ? static_cast<std::uint64_t>(c.fileSizeLimit) : 0;
  if (c.fileSizeLimit < 0) {
    test::TempDir unlimited;
    ASSERT_TRUE(c.save(tiff, unlimited.File("out")));
    const std::size_t size = test::ReadFileBytes(unlimited.File("out")).size();
    ASSERT_GT(size, static_cast<std::size_t>(-c.fileSizeLimit));
    limit = size + c.fileSizeLimit;
  }
  const std::string earlier = dir.File(std::filesystem::path(c.output).filename());
  test::WriteFileText(earlier, "earlier");
  const auto before = test::ListFolder(dir.Path());
  WriteResult result = WriteResult::Written();
  {
    std::unique_ptr<test::ScopedFileSizeLimit> scoped;
    if (limit > 0) scoped = std::make_unique<test::ScopedFileSizeLimit>(limit);
    result = c.save(tiff, dir.File(c.output));
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(result, c.expected(tiff));
  const auto bytes = test::ReadFileBytes(earlier);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier");
  EXPECT_EQ(test::ListFolder(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscodeFailureTest,
    ::testing::Values(
        FailureCase{"MissingTiff", Input::None, "out.bmp", 0, TranscodeToBmp32, CannotOpen},
        FailureCase{"NotATiff", Input::NotATiff, "out.bmp", 0, TranscodeToBmp32, CannotOpen},
        FailureCase{"PictureBeyondMemory", Input::BeyondMemory, "out.bmp", 0, TranscodeToBmp32, NoBuffer},
        FailureCase{"MissingFolder", Input::Small, "missing/out.bmp", 0, TranscodeToBmp32, NoFolder},
        // The encoder's write fails at once; the encoder itself cannot say why.
        FailureCase{"DiskFullWhileEncoding", Input::Large, "out.bmp", 4096, TranscodeToBmp32, FileSizeLimitMet},
        // The whole file sits in the output's buffer until the commit writes it.
        FailureCase{"DiskFullAtCommit", Input::Small, "out.bmp", 100, TranscodeToBmp32, FileSizeLimitMet},
        // The last write goes out short by its final byte: a short write is no success.
        FailureCase{"DiskOneByteShort", Input::Small, "out.png", -1, SavePng, FileSizeLimitMet},
        FailureCase{"EncoderRefuses", Input::Small, "out.bmp", 0, TranscodeWithRefusingEncoder, EncoderRefusal},
        FailureCase{"EncoderThrows", Input::Small, "out.bmp", 0, TranscodeWithThrowingEncoder, NoMemory},
        FailureCase{"NoEncoder", Input::Small, "out.bmp", 0, TranscodeWithoutEncoder, NoEncoder},
        // Each writer's own refusal comes back through its entry point, and its
        // temporary file goes.
        FailureCase{"JpegTooWide", Input::Wide65501, "out.jpg", 0, SaveJpeg, TooWideForJpeg},
        FailureCase{"GifTooWide", Input::Wide65536, "out.gif", 0, SaveGif, TooWideForGif},
        FailureCase{"BmpOfSixteenBits", Input::Small, "out.bmp", 0, SaveBmp16, NoSixteenBitBmp}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
