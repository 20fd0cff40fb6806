#include "BmpWriter.h"
#include "Committed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MemorySinks.h"
#include "NearestColour.h"
#include "Palettes.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::MemorySink;
using test::RgbImage;

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}
std::uint32_t U16At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8;
}

std::vector<std::uint8_t> Encode(const Bitmap& bitmap, int bits) {
  MemorySink sink;
  EXPECT_TRUE(EncodeBmp(bitmap.View(), bits, sink));
  return sink.bytes;
}

std::vector<std::uint8_t> Encode(const RgbImage& image, int bits) { return Encode(test::MakeBitmap(image), bits); }

// The colour of pixel x of stored row `stored` (0 = first in the file), read
// back with the file's own header and colour table.
Rgb DecodePixel(const std::vector<std::uint8_t>& file, int x, int stored) {
  const std::uint32_t offset = U32At(file, 10);
  const auto width = static_cast<std::int32_t>(U32At(file, 18));
  const std::uint32_t bits = U16At(file, 28);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const std::size_t row = offset + rowBytes * stored;
  if (bits >= 24) {
    const std::size_t at = row + x * (bits / 8);
    return {file.at(at + 2), file.at(at + 1), file.at(at)};
  }
  const std::uint8_t byte = file.at(row + x * bits / 8);
  const int index = bits == 8 ? byte : (x % 2 == 0 ? byte >> 4 : byte & 0x0F);
  const std::size_t entry = 54 + 4 * static_cast<std::size_t>(index);
  return {file.at(entry + 2), file.at(entry + 1), file.at(entry)};
}

const std::vector<Rgb>& TableFor(int bits) { return bits == 8 ? HalftonePalette() : SixteenColourPalette(); }

// A 5 x 3 picture at each depth: every header field, the colour table and the
// padding against figures worked out by hand.
struct DepthCase {
  const char* name;
  int bits;
  std::uint32_t colours;
  std::uint32_t rowBytes;  // for a width of 5
  std::uint32_t pixelOffset;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class BmpDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BmpDepthTest, HeadersTableAndPaddingFollowTheLayout) {
  const DepthCase& c = GetParam();
  const auto file = Encode(RgbImage::RedOnBlue(5, 3), c.bits);
  ASSERT_EQ(file.size(), c.pixelOffset + 3 * c.rowBytes);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(U32At(file, 2), file.size());
  EXPECT_EQ(U32At(file, 6), 0u);  // both reserved words
  EXPECT_EQ(U32At(file, 10), c.pixelOffset);
  EXPECT_EQ(U32At(file, 14), 40u);
  EXPECT_EQ(U32At(file, 18), 5u);
  EXPECT_EQ(U32At(file, 22), 3u);
  EXPECT_EQ(U16At(file, 26), 1u);
  EXPECT_EQ(U16At(file, 28), static_cast<std::uint32_t>(c.bits));
  EXPECT_EQ(U32At(file, 30), 0u);
  EXPECT_EQ(U32At(file, 34), 3 * c.rowBytes);
  EXPECT_EQ(U32At(file, 38), 0u);
  EXPECT_EQ(U32At(file, 42), 0u);
  EXPECT_EQ(U32At(file, 46), c.colours);
  EXPECT_EQ(U32At(file, 50), 0u);
  if (c.colours > 0) {
    const std::vector<Rgb>& table = TableFor(c.bits);
    ASSERT_EQ(table.size(), c.colours);
    for (std::size_t i = 0; i < table.size(); ++i) {
      const std::size_t at = 54 + 4 * i;
      EXPECT_EQ((Rgb{file[at + 2], file[at + 1], file[at]}), table[i]) << "entry " << i;
      EXPECT_EQ(file[at + 3], 0) << "entry " << i;
    }
  }
  const std::size_t usedBytes = (5 * static_cast<std::size_t>(c.bits) + 7) / 8;
  for (int stored = 0; stored < 3; ++stored)
    for (std::size_t at = usedBytes; at < c.rowBytes; ++at)
      EXPECT_EQ(file[c.pixelOffset + stored * c.rowBytes + at], 0) << "padding of stored row " << stored;
}

TEST_P(BmpDepthTest, FirstStoredRowIsTheBottomRow) {
  // Red on top, blue at the bottom.
  RgbImage image = RgbImage::Filled(3, 2, 255, 0, 0);
  for (int x = 0; x < 3; ++x) image.Set(x, 1, 0, 0, 255);
  const auto file = Encode(image, GetParam().bits);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(DecodePixel(file, x, 0), (Rgb{0, 0, 255})) << "x " << x;
    EXPECT_EQ(DecodePixel(file, x, 1), (Rgb{255, 0, 0})) << "x " << x;
  }
}

TEST_P(BmpDepthTest, PixelsAreExactOrTheNearestTableEntry) {
  const int bits = GetParam().bits;
  RgbImage image = RgbImage::Noise(7, 5, 99);
  image.Set(0, 0, 200, 10, 10);
  const auto file = Encode(image, bits);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      Rgb expected{p[0], p[1], p[2]};
      if (bits <= 8) expected = TableFor(bits)[NearestColourByScan(TableFor(bits), p[0], p[1], p[2])];
      EXPECT_EQ(DecodePixel(file, x, image.height - 1 - y), expected) << "x " << x << " y " << y;
    }
}

TEST_P(BmpDepthTest, FailedWriteAtAnyPointFailsTheEncoder) {
  const Bitmap bitmap = test::MakeBitmap(RgbImage::Noise(9, 4, 5));
  const std::size_t total = Encode(bitmap, GetParam().bits).size();
  const std::size_t offset = GetParam().pixelOffset;
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{53}, offset - 1, offset, offset + 1, total / 2, total - 1}) {
    test::FailingSink sink(cut);
    const WriteResult result = EncodeBmp(bitmap.View(), GetParam().bits, sink);
    EXPECT_FALSE(result) << "cut after " << cut << " bytes";
    EXPECT_EQ(result, WriteResult::SinkFailed()) << "cut after " << cut << " bytes";
  }
  test::FailingSink roomForAll(total);
  EXPECT_TRUE(EncodeBmp(bitmap.View(), GetParam().bits, roomForAll));
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpDepthTest,
                         ::testing::Values(DepthCase{"bits32", 32, 0, 20, 54}, DepthCase{"bits24", 24, 0, 16, 54},
                                           DepthCase{"bits8", 8, 256, 8, 1078}, DepthCase{"bits4", 4, 16, 4, 118}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpWriterTest, OnePixelAt32BitsKeepsTheFourthByte) {
  Bitmap bitmap = test::MakeBitmap(RgbImage::Filled(1, 1, 30, 20, 10));
  auto file = Encode(bitmap, 32);
  ASSERT_EQ(file.size(), 58u);
  EXPECT_EQ(U32At(file, 10), 54u);
  EXPECT_EQ(U32At(file, 34), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()), (std::vector<std::uint8_t>{10, 20, 30, 255}));
  bitmap.Data()[3] = 7;  // not what the loader gives, but written as it is
  file = Encode(bitmap, 32);
  EXPECT_EQ(file[57], 7);
}

TEST(BmpWriterTest, OnePixelAt24BitsIsPaddedToFourBytes) {
  Bitmap bitmap = test::MakeBitmap(RgbImage::Filled(1, 1, 30, 20, 10));
  bitmap.Data()[3] = 7;  // dropped, never copied into the padding
  const auto file = Encode(bitmap, 24);
  ASSERT_EQ(file.size(), 58u);
  EXPECT_EQ(U32At(file, 10), 54u);
  EXPECT_EQ(U32At(file, 34), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()), (std::vector<std::uint8_t>{10, 20, 30, 0}));
}

TEST(BmpWriterTest, ThreeByTwoAt24BitsHasTwelveByteRows) {
  const auto file = Encode(RgbImage::RedOnBlue(3, 2), 24);
  EXPECT_EQ(U32At(file, 34), 24u);
  ASSERT_EQ(file.size(), 54u + 24);
  // Bottom row first: all blue, then the top row red, red, blue.
  const std::vector<std::uint8_t> expected = {255, 0, 0,   255, 0, 0,   255, 0, 0, 0, 0, 0,
                                              0,   0, 255, 0,   0, 255, 255, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()), expected);
}

TEST(BmpWriterTest, RedThenWhiteAt4BitsPacksEntries9And15) {
  RgbImage image = RgbImage::Filled(2, 1, 255, 0, 0);
  image.Set(1, 0, 255, 255, 255);
  const auto file = Encode(image, 4);
  EXPECT_EQ(U32At(file, 46), 16u);
  EXPECT_EQ(U32At(file, 10), 118u);
  EXPECT_EQ(U32At(file, 34), 4u);
  ASSERT_EQ(file.size(), 122u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 118, file.end()), (std::vector<std::uint8_t>{0x9F, 0, 0, 0}));
}

TEST(BmpWriterTest, DarkishRedAt4BitsBecomesEntry9EverywhereWithoutDithering) {
  const auto file = Encode(RgbImage::Filled(3, 2, 200, 10, 10), 4);
  ASSERT_EQ(file.size(), 118u + 8);
  const std::vector<std::uint8_t> expected = {0x99, 0x90, 0, 0, 0x99, 0x90, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 118, file.end()), expected);
}

// Sizes the header cannot describe, and arguments that are not a picture,
// are refused before the first byte.
struct RefusedCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  int bits;
  bool nullPixels;
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class BmpRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BmpRefusedTest, WritesNothing) {
  const RefusedCase& c = GetParam();
  const std::uint8_t pixel[4] = {1, 2, 3, 4};  // never read: the checks come first
  const BitmapView view{c.width, c.height, c.nullPixels ? nullptr : pixel};
  MemorySink sink;
  const WriteResult result = EncodeBmp(view, c.bits, sink);
  EXPECT_FALSE(result);
  EXPECT_EQ(result, WriteResult::Refused(c.reason));
  EXPECT_TRUE(sink.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BmpRefusedTest,
    ::testing::Values(
        RefusedCase{"bits_0", 1, 1, 0, false, "a BMP of 0 bits per pixel is not one this writer makes: 32, 24, 8 or 4"},
        RefusedCase{"bits_1", 1, 1, 1, false, "a BMP of 1 bits per pixel is not one this writer makes: 32, 24, 8 or 4"},
        RefusedCase{"bits_16", 1, 1, 16, false,
                    "a BMP of 16 bits per pixel is not one this writer makes: 32, 24, 8 or 4"},
        RefusedCase{"bits_minus_8", 1, 1, -8, false,
                    "a BMP of -8 bits per pixel is not one this writer makes: 32, 24, 8 or 4"},
        // The depth is looked at first, even in a view that is no picture.
        RefusedCase{"bits_3_without_pixels", 0, 0, 3, true,
                    "a BMP of 3 bits per pixel is not one this writer makes: 32, 24, 8 or 4"},
        RefusedCase{"zero_width", 0, 1, 24, false, "a width of 0 holds no pixels"},
        RefusedCase{"zero_height", 1, 0, 24, false, "a height of 0 holds no pixels"},
        RefusedCase{"negative_height", 1, -1, 32, false, "a height of -1 holds no pixels"},
        RefusedCase{"no_pixels", 1, 1, 32, true, "the picture has no pixel storage"},
        // 131072 x 32768 bytes: 4 GiB of pixels.
        RefusedCase{"bits32_four_gib", 32768, 32768, 32, false,
                    "a BMP of 4294967350 bytes is more than its header's 32-bit sizes hold"},
        // 2^32 - 4 bytes of pixels fit the image size but not the file size.
        RefusedCase{"bits32_header_tips_over", 1, 1073741823, 32, false,
                    "a BMP of 4294967346 bytes is more than its header's 32-bit sizes hold"},
        RefusedCase{"bits8_table_tips_over", 4, 1073741823, 8, false,
                    "a BMP of 4294968370 bytes is more than its header's 32-bit sizes hold"},
        RefusedCase{"bits24_row_too_long", 2147483647, 1, 24, false,
                    "a BMP of 6442450998 bytes is more than its header's 32-bit sizes hold"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps the first write (the headers) and refuses the rest.
class HeaderOnlySink : public ByteSink {
 public:
  bool Write(const void* data, std::size_t size) override {
    if (!bytes.empty()) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.assign(p, p + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

TEST(BmpWriterTest, LargestFileThatFitsIsAccepted) {
  // 4 bytes per row: 1073741809 rows make a file of 2^32 - 6 bytes.
  const std::uint8_t pixel[4] = {1, 2, 3, 4};  // the pixels are never reached
  HeaderOnlySink sink;
  EXPECT_EQ(EncodeBmp(BitmapView{1, 1073741809, pixel}, 32, sink), WriteResult::SinkFailed());
  ASSERT_EQ(sink.bytes.size(), 54u);
  EXPECT_EQ(U32At(sink.bytes, 2), 4294967290u);
  EXPECT_EQ(U32At(sink.bytes, 34), 4294967236u);
}

// The whole path from a TIFF to the file on disk.
class SaveTiffAsBmpTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(SaveTiffAsBmpTest, WritesWhatTheEncoderMakesOfTheLoadedPicture) {
  test::TempDir dir;
  const RgbImage image = RgbImage::Noise(11, 6, 3);
  test::WriteRgbTiff(dir.File("in.tiff"), image);
  ASSERT_TRUE(test::Committed(SaveTiffAsBmp(dir.File("in.tiff"), dir.File("out.bmp"), GetParam().bits)));
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.bmp")), Encode(image, GetParam().bits));
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"in.tiff", "out.bmp"}));
}

TEST_P(SaveTiffAsBmpTest, FullDiskLeavesTheEarlierOutputAsItWas) {
  test::TempDir dir;
  test::WriteRgbTiff(dir.File("in.tiff"), RgbImage::Noise(300, 200, 4));
  test::WriteFileText(dir.File("out.bmp"), "earlier output");
  {
    test::ScopedFileSizeLimit limit(GetParam().pixelOffset + 100);
    const WriteResult result =
        test::Committed(SaveTiffAsBmp(dir.File("in.tiff"), dir.File("out.bmp"), GetParam().bits));
    EXPECT_FALSE(result);
    EXPECT_EQ(result, WriteResult::SinkFailed(test::FileSizeLimitWriteFailure()));
  }
  const auto bytes = test::ReadFileBytes(dir.File("out.bmp"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier output");
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"in.tiff", "out.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Depths, SaveTiffAsBmpTest,
                         ::testing::Values(DepthCase{"bits32", 32, 0, 20, 54}, DepthCase{"bits24", 24, 0, 16, 54},
                                           DepthCase{"bits8", 8, 256, 8, 1078}, DepthCase{"bits4", 4, 16, 4, 118}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaveTiffAsBmpFailureTest, NothingIsWrittenOrTouchedWhenTheInputOrFolderIsBad) {
  test::TempDir dir;
  test::WriteFileText(dir.File("broken.tiff"), std::string("II*\0 not a TIFF", 16));
  test::WriteFileText(dir.File("out.bmp"), "earlier output");
  test::WriteRgbTiff(dir.File("in.tiff"), RgbImage::RedOnBlue(3, 3));
  struct Case {
    const char* name;
    std::string tiff;
    std::string output;
    int bits;
    WriteResult expected;
  };
  const Case cases[] = {
      {"BrokenTiff", dir.File("broken.tiff"), dir.File("out.bmp"), 24,
       WriteResult::LoadFailed("Unable to open file '" + dir.File("broken.tiff") + "'")},
      {"MissingTiff", dir.File("missing.tiff"), dir.File("out.bmp"), 8,
       WriteResult::LoadFailed("Unable to open file '" + dir.File("missing.tiff") + "'")},
      {"SixteenBits", dir.File("in.tiff"), dir.File("out.bmp"), 16,
       WriteResult::Refused("a BMP of 16 bits per pixel is not one this writer makes: 32, 24, 8 or 4")},
      {"MissingFolder", dir.File("in.tiff"), dir.File("no-such-folder/out.bmp"), 32,
       WriteResult::SinkFailed("open: " + std::string(std::strerror(ENOENT)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteResult result = test::Committed(SaveTiffAsBmp(c.tiff, c.output, c.bits));
    EXPECT_FALSE(result);
    EXPECT_EQ(result, c.expected);
  }
  const auto bytes = test::ReadFileBytes(dir.File("out.bmp"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier output");
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"broken.tiff", "in.tiff", "out.bmp"}));
}

}  // namespace
}  // namespace ulvenar
