#include "BmpWriter.h"
#include "TiffFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MemorySinks.h"
#include "ReferenceTools.h"
#include "Rgb.h"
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

// The two colour tables as the writer's documentation describes them, built
// here entry by entry rather than taken from the writer.
std::vector<Rgb> DocumentedSixteenColours() {
  return {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
          {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
          {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
}

std::vector<Rgb> DocumentedHalftone() {
  std::vector<Rgb> table = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                            {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        table.push_back(
            {static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g), static_cast<std::uint8_t>(51 * b)});
  for (int k = 0; k < 5; ++k)
    for (int step : {10, 20, 31, 41}) {
      const auto grey = static_cast<std::uint8_t>(51 * k + step);
      table.push_back({grey, grey, grey});
    }
  const std::vector<Rgb> last = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                                 {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
  table.insert(table.end(), last.begin(), last.end());
  return table;
}

const std::vector<Rgb>& TableFor(int bits) {
  static const std::vector<Rgb> halftone = DocumentedHalftone();
  static const std::vector<Rgb> sixteen = DocumentedSixteenColours();
  return bits == 8 ? halftone : sixteen;
}

// The nearest entry as the writer promises it: the smallest squared
// difference, the lowest index among equals.
int NearestEntry(const std::vector<Rgb>& table, const std::uint8_t* rgb) {
  int best = 0;
  long bestDistance = -1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const long dr = table[i].red - rgb[0], dg = table[i].green - rgb[1], db = table[i].blue - rgb[2];
    const long distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = distance;
    }
  }
  return best;
}

// What a reader must see of `image` in a file of `bits` per pixel.
RgbImage AsStored(const RgbImage& image, int bits) {
  if (bits > 8) return image;
  RgbImage stored = image;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const Rgb entry = TableFor(bits)[NearestEntry(TableFor(bits), image.At(x, y))];
      stored.Set(x, y, entry.red, entry.green, entry.blue);
    }
  return stored;
}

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

// The header fields that vary, worked out by hand for each picture.
struct HeaderFields {
  std::uint32_t width;
  std::uint32_t height;
  int bits;
  std::uint32_t fileBytes;
  std::uint32_t pixelOffset;
  std::uint32_t imageBytes;
  std::uint32_t colours;
};

// Every field of the file header and the 40-byte info header, and the colour
// table (blue, green, red, 0 per entry) against the documented one.
void ExpectHeaders(const std::vector<std::uint8_t>& file, const HeaderFields& h) {
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(U32At(file, 2), h.fileBytes);
  EXPECT_EQ(file.size(), h.fileBytes);
  EXPECT_EQ(U32At(file, 6), 0u);  // both reserved words
  EXPECT_EQ(U32At(file, 10), h.pixelOffset);
  EXPECT_EQ(U32At(file, 14), 40u);
  EXPECT_EQ(U32At(file, 18), h.width);
  EXPECT_EQ(U32At(file, 22), h.height);  // positive: bottom row first
  EXPECT_EQ(U16At(file, 26), 1u);
  EXPECT_EQ(U16At(file, 28), static_cast<std::uint32_t>(h.bits));
  EXPECT_EQ(U32At(file, 30), 0u);  // no compression
  EXPECT_EQ(U32At(file, 34), h.imageBytes);
  EXPECT_EQ(U32At(file, 38), 0u);
  EXPECT_EQ(U32At(file, 42), 0u);
  EXPECT_EQ(U32At(file, 46), h.colours);
  EXPECT_EQ(U32At(file, 50), 0u);
  if (h.colours == 0) return;
  const std::vector<Rgb>& table = TableFor(h.bits);
  ASSERT_EQ(table.size(), h.colours);
  ASSERT_GE(file.size(), 54 + 4 * table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::size_t at = 54 + 4 * i;
    EXPECT_EQ((Rgb{file[at + 2], file[at + 1], file[at]}), table[i]) << "entry " << i;
    EXPECT_EQ(file[at + 3], 0) << "entry " << i;
  }
}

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
  ExpectHeaders(file, {5, 3, c.bits, c.pixelOffset + 3 * c.rowBytes, c.pixelOffset, 3 * c.rowBytes, c.colours});
  ASSERT_EQ(file.size(), c.pixelOffset + 3 * c.rowBytes);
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
  const RgbImage expected = AsStored(image, bits);
  const auto file = Encode(image, bits);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = expected.At(x, y);
      EXPECT_EQ(DecodePixel(file, x, image.height - 1 - y), (Rgb{p[0], p[1], p[2]})) << "x " << x << " y " << y;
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

const DepthCase kDepths[] = {DepthCase{"bits32", 32, 0, 20, 54}, DepthCase{"bits24", 24, 0, 16, 54},
                             DepthCase{"bits8", 8, 256, 8, 1078}, DepthCase{"bits4", 4, 16, 4, 118}};

INSTANTIATE_TEST_SUITE_P(Depths, BmpDepthTest, ::testing::ValuesIn(kDepths),
                         [](const auto& info) { return std::string(info.param.name); });

// Tiny pictures whose whole file is worked out by hand: the headers' fields
// and every byte after them.
struct ExactFileCase {
  const char* name;
  RgbImage image;
  int fourthByte;  // put in every pixel's fourth storage byte; the loader gives 255
  HeaderFields header;
  std::vector<std::uint8_t> pixelBytes;  // everything after the headers and the table
};

void PrintTo(const ExactFileCase& c, std::ostream* os) { *os << c.name; }

RgbImage RedThenWhite() {
  RgbImage image = RgbImage::Filled(2, 1, 255, 0, 0);
  image.Set(1, 0, 255, 255, 255);
  return image;
}

RgbImage RedBlackGrey() {
  RgbImage image = RgbImage::Filled(3, 1, 255, 0, 0);
  image.Set(1, 0, 0, 0, 0);
  image.Set(2, 0, 128, 128, 128);
  return image;
}

class BmpExactFileTest : public ::testing::TestWithParam<ExactFileCase> {};

TEST_P(BmpExactFileTest, HeadersAndPixelBytesAreAsWorkedOut) {
  const ExactFileCase& c = GetParam();
  Bitmap bitmap = test::MakeBitmap(c.image);
  for (std::size_t i = 3; i < bitmap.ByteCount(); i += 4) bitmap.Data()[i] = static_cast<std::uint8_t>(c.fourthByte);
  const auto file = Encode(bitmap, c.header.bits);
  ExpectHeaders(file, c.header);
  ASSERT_EQ(file.size(), c.header.fileBytes);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + c.header.pixelOffset, file.end()), c.pixelBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, BmpExactFileTest,
    ::testing::Values(
        ExactFileCase{"OnePixelAt32BitsWithTheLoadersFourthByte",
                      RgbImage::Filled(1, 1, 30, 20, 10),
                      255,
                      {1, 1, 32, 58, 54, 4, 0},
                      {10, 20, 30, 255}},
        // Not what the loader gives, but written as it is.
        ExactFileCase{"OnePixelAt32BitsKeepsAnyFourthByte",
                      RgbImage::Filled(1, 1, 30, 20, 10),
                      7,
                      {1, 1, 32, 58, 54, 4, 0},
                      {10, 20, 30, 7}},
        // The fourth byte is dropped, never copied into the padding.
        ExactFileCase{"OnePixelAt24BitsIsPaddedWithZero",
                      RgbImage::Filled(1, 1, 30, 20, 10),
                      7,
                      {1, 1, 24, 58, 54, 4, 0},
                      {10, 20, 30, 0}},
        // Bottom row first: all blue, then the top row red, red, blue; 9 + 3 bytes a row.
        ExactFileCase{"ThreeByTwoAt24BitsHasTwelveByteRows",
                      RgbImage::RedOnBlue(3, 2),
                      255,
                      {3, 2, 24, 78, 54, 24, 0},
                      {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0}},
        // Red is entry 190 of the cube before entry 249; black entry 0; 128
        // grey only entry 248.
        ExactFileCase{"RedBlackGreyAt8BitsTakeTheLowestEqualEntry",
                      RedBlackGrey(),
                      255,
                      {3, 1, 8, 1082, 1078, 4, 256},
                      {190, 0, 248, 0}},
        // Red is entry 9, white 15; the left pixel in the high four bits.
        ExactFileCase{
            "RedThenWhiteAt4BitsPacksEntries9And15", RedThenWhite(), 255, {2, 1, 4, 122, 118, 4, 16}, {0x9F, 0, 0, 0}},
        // 200/10/10 is 3225 from red and 5384 from dark red: entry 9 for every
        // pixel, no error carried to the next; an odd width leaves a low nibble of 0.
        ExactFileCase{"DarkishRedAt4BitsBecomesEntry9EverywhereWithoutDithering",
                      RgbImage::Filled(3, 2, 200, 10, 10),
                      255,
                      {3, 2, 4, 126, 118, 8, 16},
                      {0x99, 0x90, 0, 0, 0x99, 0x90, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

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

// The whole path from a TIFF to the file on disk, read back by ImageMagick,
// a reader apart from ours.
class SaveTiffAsBmpTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(SaveTiffAsBmpTest, FileReadsBackAsTheTiffsPicture) {
  test::TempDir dir;
  const RgbImage image = RgbImage::Noise(11, 6, 3);
  test::WriteRgbTiff(dir.File("in.tiff"), image);
  test::WriteFileText(dir.File("out.bmp"), "earlier output");
  ASSERT_TRUE(test::WriteFromTiffFile(
      dir.File("in.tiff"), dir.File("out.bmp"),
      [&](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsBmp(fd, name, GetParam().bits, out); }));
  const RgbImage expected = AsStored(image, GetParam().bits);
  EXPECT_EQ(test::ReadWithImageMagick(dir.File("out.bmp")), (test::RgbPixels{11, 6, expected.rgb}));
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"in.tiff", "out.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Depths, SaveTiffAsBmpTest, ::testing::ValuesIn(kDepths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
