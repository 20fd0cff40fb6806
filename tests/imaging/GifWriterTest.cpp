#include "GifWriter.h"
#include "TiffFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "GifTestDecoding.h"
#include "MemorySinks.h"
#include "ReferenceTools.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::GifFile;
using test::MemorySink;
using test::ParseGif;
using test::RgbImage;

std::vector<std::uint8_t> EncodeOrFail(const RgbImage& image) {
  const Bitmap bitmap = test::MakeBitmap(image);
  MemorySink sink;
  EXPECT_TRUE(EncodeGif(bitmap.View(), sink));
  return sink.bytes;
}

GifFile EncodeAndParse(const RgbImage& image) {
  GifFile gif = ParseGif(EncodeOrFail(image));
  EXPECT_EQ(gif.error, "");
  EXPECT_EQ(gif.width, image.width);
  EXPECT_EQ(gif.height, image.height);
  return gif;
}

Rgb ColourAt(const RgbImage& image, int x, int y) {
  const std::uint8_t* p = image.At(x, y);
  return Rgb{p[0], p[1], p[2]};
}

bool IsFillerBlack(const std::vector<Rgb>& table, std::size_t from) {
  return std::all_of(table.begin() + static_cast<std::ptrdiff_t>(from), table.end(),
                     [](const Rgb& entry) { return entry == Rgb{}; });
}

TEST(GifWriterTest, OnePixelFileHasEveryFieldInPlace) {
  std::vector<std::uint8_t> expected = {'G',  'I', 'F', '8', '7', 'a', 1, 0, 1, 0,    0x77, 0,  0,
                                        0x2C, 0,   0,   0,   0,   1,   0, 1, 0, 0x87, 10,   20, 30};
  expected.resize(expected.size() + 255 * 3, 0);
  expected.insert(expected.end(), {8, 4, 0x00, 0x01, 0x04, 0x04, 0, 0x3B});
  EXPECT_EQ(EncodeOrFail(RgbImage::Filled(1, 1, 10, 20, 30)), expected);
}

TEST(GifWriterTest, RedThenBlueListsBlueFirstAndCompressesToFiveBytes) {
  RgbImage image = RgbImage::Filled(2, 1, 255, 0, 0);
  image.Set(1, 0, 0, 0, 255);
  const GifFile gif = EncodeAndParse(image);
  EXPECT_EQ(gif.table[0], (Rgb{0, 0, 255}));
  EXPECT_EQ(gif.table[1], (Rgb{255, 0, 0}));
  EXPECT_TRUE(IsFillerBlack(gif.table, 2));
  EXPECT_EQ(gif.data, (std::vector<std::uint8_t>{0x00, 0x03, 0x00, 0x08, 0x08}));
  EXPECT_EQ(gif.lzw.pixels, (std::vector<std::uint8_t>{1, 0}));
}

TEST(GifWriterTest, SizesAreWrittenLeastSignificantByteFirst) {
  const std::vector<std::uint8_t> bytes = EncodeOrFail(RgbImage::RedOnBlue(300, 3));
  ASSERT_GE(bytes.size(), 22u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 6, bytes.begin() + 10),
            (std::vector<std::uint8_t>{0x2C, 0x01, 0x03, 0x00}));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 18, bytes.begin() + 22),
            (std::vector<std::uint8_t>{0x2C, 0x01, 0x03, 0x00}));
}

// Pictures whose palette is smaller than 256: what the table must hold and
// which entry each pixel must get, whatever the error diffusion does.
struct SmallPaletteCase {
  const char* name;
  std::vector<Rgb> pixels;  // one row
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> indices;
};

void PrintTo(const SmallPaletteCase& c, std::ostream* os) { *os << c.name; }

class GifSmallPaletteTest : public ::testing::TestWithParam<SmallPaletteCase> {};

TEST_P(GifSmallPaletteTest, TableAndIndicesAreAsExpected) {
  const SmallPaletteCase& c = GetParam();
  RgbImage image = RgbImage::Filled(static_cast<int>(c.pixels.size()), 1, 0, 0, 0);
  for (std::size_t x = 0; x < c.pixels.size(); ++x)
    image.Set(static_cast<int>(x), 0, c.pixels[x].red, c.pixels[x].green, c.pixels[x].blue);
  const GifFile gif = EncodeAndParse(image);
  ASSERT_EQ(gif.error, "");
  EXPECT_EQ(std::vector<Rgb>(gif.table.begin(), gif.table.begin() + static_cast<std::ptrdiff_t>(c.palette.size())),
            c.palette);
  EXPECT_TRUE(IsFillerBlack(gif.table, c.palette.size()));
  EXPECT_EQ(gif.lzw.pixels, c.indices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifSmallPaletteTest,
    ::testing::Values(
        // 100 and 101 agree in their top six bits: one cell, its mean rounded down.
        SmallPaletteCase{"two_greys_in_one_cell", {{100, 100, 100}, {101, 101, 101}}, {{100, 100, 100}}, {0, 0}},
        // The palette is the one grey 1; black filler would be nearer to pixel 0
        // but is no palette colour.
        SmallPaletteCase{"filler_black_is_never_chosen", {{0, 0, 0}, {3, 3, 3}}, {{1, 1, 1}}, {0, 0}},
        // 3 and 4 differ in bit 2: neighbouring cells, two colours.
        SmallPaletteCase{
            "neighbouring_cells_stay_apart", {{3, 0, 0}, {4, 0, 0}, {3, 0, 0}}, {{3, 0, 0}, {4, 0, 0}}, {0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// At most 256 colours in distinct cells: every colour is its own palette entry,
// no error arises, and every pixel comes back exactly.
struct ExactColoursCase {
  const char* name;
  int colourCount;
  int width;
  int height;
};

void PrintTo(const ExactColoursCase& c, std::ostream* os) { *os << c.name; }

class GifExactColoursTest : public ::testing::TestWithParam<ExactColoursCase> {};

// Colour i of up to 256, each in its own cell, with low bits that differ from
// the cell's corner so a wrong mean or mask shows.
Rgb DistinctCellColour(int i) {
  return Rgb{static_cast<std::uint8_t>((i & 7) * 36 + 3), static_cast<std::uint8_t>(((i >> 3) & 7) * 36 + 1),
             static_cast<std::uint8_t>((i >> 6) * 64 + 2)};
}

// Pixels in a scrambled order of the colours, each colour at least once.
RgbImage ScrambledColours(int colourCount, int width, int height) {
  RgbImage image = RgbImage::Filled(width, height, 0, 0, 0);
  std::uint32_t state = 12345;
  for (int n = 0; n < width * height; ++n) {
    state = state * 1103515245u + 12345u;
    const int i = n < colourCount ? n : static_cast<int>((state >> 16) % static_cast<std::uint32_t>(colourCount));
    const Rgb colour = DistinctCellColour(i);
    const int shuffled =
        static_cast<int>((static_cast<std::uint64_t>(n) * 7919) % static_cast<std::uint64_t>(width * height));
    image.Set(shuffled % width, shuffled / width, colour.red, colour.green, colour.blue);
  }
  return image;
}

TEST_P(GifExactColoursTest, KeepsEveryColourExactly) {
  const ExactColoursCase& c = GetParam();
  const RgbImage image = ScrambledColours(c.colourCount, c.width, c.height);
  const GifFile gif = EncodeAndParse(image);
  ASSERT_EQ(gif.error, "");
  std::vector<Rgb> expected;
  for (int i = 0; i < c.colourCount; ++i) expected.push_back(DistinctCellColour(i));
  std::vector<Rgb> used(gif.table.begin(), gif.table.begin() + c.colourCount);
  const auto byValue = [](const Rgb& a, const Rgb& b) {
    return std::tie(a.red, a.green, a.blue) < std::tie(b.red, b.green, b.blue);
  };
  std::sort(expected.begin(), expected.end(), byValue);
  std::sort(used.begin(), used.end(), byValue);
  EXPECT_EQ(used, expected);
  EXPECT_TRUE(IsFillerBlack(gif.table, static_cast<std::size_t>(c.colourCount)));
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) ASSERT_EQ(gif.At(x, y), ColourAt(image, x, y)) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, GifExactColoursTest,
                         ::testing::Values(ExactColoursCase{"five_colours", 5, 7, 3},
                                           ExactColoursCase{"all_256_colours", 256, 19, 17},
                                           // Random indices: long enough to use up the codes and clear the table.
                                           ExactColoursCase{"long_enough_to_clear", 256, 83, 67}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifWriterTest, ClearsTheTableWhenTheNextFreeCodeReaches4095) {
  const GifFile gif = EncodeAndParse(ScrambledColours(256, 83, 67));
  ASSERT_EQ(gif.error, "");
  const std::vector<int>& codes = gif.lzw.codes;
  ASSERT_EQ(codes.front(), 256);
  const auto clear = std::find(codes.begin() + 1, codes.end(), 256);
  ASSERT_NE(clear, codes.end()) << "no clear code in the middle";
  const auto at = static_cast<std::size_t>(clear - codes.begin());
  // Codes 1 to 3837 after a clear each add a string (258 to 4094); the 3838th
  // finds the next free code at 4095 and is followed by the clear code.
  EXPECT_EQ(at, 3839u);
  EXPECT_EQ(gif.lzw.codeWidths[at - 1], 12);
  EXPECT_EQ(gif.lzw.codeWidths[at], 12);
  EXPECT_EQ(gif.lzw.codeWidths[at + 1], 9);
}

TEST(GifWriterTest, DataOfAWholeNumberOfSubBlocksEndsWithOneTerminator) {
  // One-row noise pictures grow by about a byte of data per pixel, so some
  // width gives data of exactly 255 x k bytes.
  for (int width = 1; width < 4000; ++width) {
    const GifFile gif = EncodeAndParse(RgbImage::Noise(width, 1, 99));
    ASSERT_EQ(gif.error, "") << "width " << width;
    if (gif.data.size() % 255 != 0) continue;
    EXPECT_TRUE(
        std::all_of(gif.subBlockSizes.begin(), gif.subBlockSizes.end(), [](std::size_t s) { return s == 255; }));
    EXPECT_EQ(gif.subBlockSizes.size(), gif.data.size() / 255);
    return;  // ParseGif has checked the single terminator and the trailer
  }
  FAIL() << "no width gave a whole number of sub-blocks";
}

// Dimensions around the limit of the format's 16-bit fields.
struct SizeCase {
  const char* name;
  int width;
  int height;
  WriteResult expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class GifSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(GifSizeTest, AcceptsUpTo65535AndWritesNothingBeyond) {
  const SizeCase& c = GetParam();
  const Bitmap bitmap = test::MakeBitmap(RgbImage::Noise(c.width, c.height, 3));
  MemorySink sink;
  EXPECT_EQ(EncodeGif(bitmap.View(), sink), c.expected);
  if (c.expected.ok()) {
    const GifFile gif = ParseGif(sink.bytes);
    EXPECT_EQ(gif.error, "");
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
  } else {
    EXPECT_TRUE(sink.bytes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GifSizeTest,
                         ::testing::Values(SizeCase{"width_65535", 65535, 1, WriteResult::Written()},
                                           SizeCase{"width_65536", 65536, 1,
                                                    WriteResult::Refused("a width of 65536 is more than GIF's 65535")},
                                           SizeCase{"height_65535", 1, 65535, WriteResult::Written()},
                                           SizeCase{
                                               "height_65536", 1, 65536,
                                               WriteResult::Refused("a height of 65536 is more than GIF's 65535")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifWriterTest, EmptyViewWritesNothing) {
  MemorySink sink;
  const WriteResult result = EncodeGif(BitmapView{}, sink);
  EXPECT_FALSE(result);
  EXPECT_EQ(result, WriteResult::Refused("a width of 0 holds no pixels"));
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(GifWriterTest, NoisePictureOfManySubBlocksDecodesCompletely) {
  // Enough data for several flushes of the buffered sub-blocks; ParseGif checks
  // every block length and the pixel count.
  const GifFile gif = EncodeAndParse(RgbImage::Noise(200, 101, 17));
  EXPECT_EQ(gif.error, "");
  EXPECT_GT(gif.data.size(), 20000u);
}

TEST(GifWriterTest, FailsAtEveryFailedWrite) {
  const Bitmap bitmap = test::MakeBitmap(RgbImage::Noise(200, 101, 17));
  MemorySink whole;
  ASSERT_TRUE(EncodeGif(bitmap.View(), whole));
  const std::size_t total = whole.bytes.size();
  ASSERT_GT(total, 20000u);
  // In the header, in the colour table, at the data's start, in a later chunk
  // of data, before the terminator and before the trailer.
  for (const std::size_t accepted : {std::size_t{0}, std::size_t{10}, std::size_t{400}, std::size_t{781},
                                     std::size_t{800}, std::size_t{18000}, total - 2, total - 1}) {
    test::FailingSink sink(accepted);
    const WriteResult result = EncodeGif(bitmap.View(), sink);
    EXPECT_FALSE(result) << "sink taking " << accepted << " of " << total << " bytes";
    EXPECT_EQ(result, WriteResult::SinkFailed()) << "sink taking " << accepted << " of " << total << " bytes";
  }
  test::FailingSink roomy(total);
  EXPECT_TRUE(EncodeGif(bitmap.View(), roomy));
}

// Five colours in cells of their own come back exactly: ImageMagick, a reader
// apart from ours, must see the TIFF's picture in the saved file.
TEST(SaveTiffAsGifTest, FileReadsBackAsTheTiffsPicture) {
  test::TempDir dir;
  const RgbImage image = ScrambledColours(5, 13, 7);
  test::WriteRgbTiff(dir.File("in.tiff"), image);
  test::WriteFileText(dir.File("out.gif"), "earlier");
  ASSERT_TRUE(test::WriteFromTiffFile(
      dir.File("in.tiff"), dir.File("out.gif"),
      [](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsGif(fd, name, out); }));
  EXPECT_EQ(test::ReadWithImageMagick(dir.File("out.gif")), (test::RgbPixels{13, 7, image.rgb}));
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"in.tiff", "out.gif"}));
}

}  // namespace
}  // namespace ulvenar
