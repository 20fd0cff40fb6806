#include "JpegWriter.h"
#include "TiffFiles.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "EmptyPictures.h"
#include "MemorySinks.h"
#include "ReferenceTools.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::MemorySink;
using test::RgbImage;

// --- Reading JPEG files back -------------------------------------------------

struct Segment {
  std::uint8_t marker = 0;
  std::vector<std::uint8_t> payload;  // without the marker and the length field
};

// Every marker in file order, SOI through EOI, with the entropy-coded data after
// SOS skipped. A malformed file adds a test failure.
std::vector<Segment> WalkSegments(const std::vector<std::uint8_t>& file) {
  std::vector<Segment> segments;
  std::size_t pos = 0;
  while (pos + 1 < file.size()) {
    if (file[pos] != 0xFF) {
      ADD_FAILURE() << "no marker at byte " << pos;
      return segments;
    }
    const std::uint8_t marker = file[pos + 1];
    pos += 2;
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back({marker, {}});
      if (marker == 0xD9) break;
      continue;
    }
    if (pos + 2 > file.size()) break;
    const std::size_t length = (file[pos] << 8) | file[pos + 1];
    if (length < 2 || pos + length > file.size()) {
      ADD_FAILURE() << "segment length " << length << " runs past the file at byte " << pos;
      return segments;
    }
    segments.push_back({marker, std::vector<std::uint8_t>(file.begin() + pos + 2, file.begin() + pos + length)});
    pos += length;
    if (marker == 0xDA) {
      // Entropy-coded data ends at the first marker that is not a stuffed byte or a restart.
      while (pos + 1 < file.size() &&
             !(file[pos] == 0xFF && file[pos + 1] != 0x00 && (file[pos + 1] < 0xD0 || file[pos + 1] > 0xD7)))
        ++pos;
    }
  }
  EXPECT_EQ(pos, file.size()) << "bytes after EOI or a truncated file";
  return segments;
}

std::vector<std::uint8_t> Markers(const std::vector<Segment>& segments) {
  std::vector<std::uint8_t> markers;
  for (const auto& segment : segments) markers.push_back(segment.marker);
  return markers;
}

std::vector<Segment> SegmentsWithMarker(const std::vector<Segment>& segments, std::uint8_t marker) {
  std::vector<Segment> found;
  for (const auto& segment : segments)
    if (segment.marker == marker) found.push_back(segment);
  return found;
}

struct DecodeTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

struct DecodedJpeg {
  bool ok = false;
  long warnings = 0;
  RgbImage image;
};

// Decodes with libjpeg into red, green, blue rows, top row first.
DecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& file) {
  DecodedJpeg result;
  jpeg_decompress_struct cinfo{};
  DecodeTrap trap{};
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<DecodeTrap*>(c->err)->jump, 1); };
  trap.manager.output_message = [](j_common_ptr) {};
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    result.ok = false;
    return result;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  result.image = RgbImage::Filled(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 0, 0, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &result.image.rgb[static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  result.warnings = trap.manager.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  result.ok = true;
  return result;
}

std::vector<std::uint8_t> EncodeToMemory(const RgbImage& image, int quality) {
  Bitmap bitmap = test::MakeBitmap(image);
  MemorySink sink;
  EXPECT_TRUE(EncodeJpeg(bitmap.View(), quality, sink));
  return sink.bytes;
}

// --- Reference data of the JPEG standard (Annex K) -----------------------------

constexpr int kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int kLuminanceBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr int kChrominanceBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A DQT payload as the standard scales a base table: 8-bit entries in zigzag order.
std::vector<std::uint8_t> ExpectedDqt(int tableId, const int (&base)[64], int scalePercent) {
  std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(tableId)};
  for (int k = 0; k < 64; ++k) {
    long value = (base[kZigzagToNatural[k]] * static_cast<long>(scalePercent) + 50) / 100;
    if (value < 1) value = 1;
    if (value > 255) value = 255;
    payload.push_back(static_cast<std::uint8_t>(value));
  }
  return payload;
}

// Class/id byte and the 16 code-length counts of each standard Huffman table.
struct HuffmanTable {
  std::uint8_t classAndId;
  std::uint8_t counts[16];
  std::size_t valueCount;
};
constexpr HuffmanTable kStandardHuffman[4] = {
    {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 12},
    {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, 162},
    {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 12},
    {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, 162},
};

// --- File form -------------------------------------------------------------

struct StructureCase {
  std::string name;
  int width;
  int height;
  std::uint8_t red, green, blue;
};
void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.name; }

class JpegStructureTest : public ::testing::TestWithParam<StructureCase> {};

TEST_P(JpegStructureTest, HoldsExactlyTheBaselineSegmentsOfTheDesign) {
  const StructureCase& c = GetParam();
  const auto file = EncodeToMemory(RgbImage::Filled(c.width, c.height, c.red, c.green, c.blue), 100);
  const auto segments = WalkSegments(file);

  // SOI, APP0, DQT, DQT, SOF0, four DHT, SOS, EOI: no Adobe, comment or other segment.
  EXPECT_EQ(Markers(segments),
            (std::vector<std::uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
  ASSERT_EQ(segments.size(), 11u);

  // JFIF 1.01, no units, density 1 x 1, no thumbnail.
  EXPECT_EQ(segments[1].payload, (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

  // Quality 100: both tables all ones, 8-bit entries, one table per segment.
  EXPECT_EQ(segments[2].payload, ExpectedDqt(0, kLuminanceBase, 0));
  EXPECT_EQ(segments[3].payload, ExpectedDqt(1, kChrominanceBase, 0));

  const std::vector<std::uint8_t> sof{8,
                                      static_cast<std::uint8_t>(c.height >> 8),
                                      static_cast<std::uint8_t>(c.height),
                                      static_cast<std::uint8_t>(c.width >> 8),
                                      static_cast<std::uint8_t>(c.width),
                                      3,
                                      1,
                                      0x22,
                                      0,
                                      2,
                                      0x11,
                                      1,
                                      3,
                                      0x11,
                                      1};
  EXPECT_EQ(segments[4].payload, sof);

  // The standard tables in the order luminance DC, AC, chrominance DC, AC.
  for (int t = 0; t < 4; ++t) {
    const auto& payload = segments[5 + t].payload;
    const HuffmanTable& expected = kStandardHuffman[t];
    ASSERT_EQ(payload.size(), 17 + expected.valueCount) << "DHT " << t;
    EXPECT_EQ(payload[0], expected.classAndId) << "DHT " << t;
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 1, payload.begin() + 17),
              std::vector<std::uint8_t>(expected.counts, expected.counts + 16))
        << "DHT " << t;
  }

  // One sequential scan of all three components, luminance tables 0, chrominance 1.
  EXPECT_EQ(segments[9].payload, (std::vector<std::uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

  const DecodedJpeg decoded = DecodeJpeg(file);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.warnings, 0);
  ASSERT_EQ(decoded.image.width, c.width);
  ASSERT_EQ(decoded.image.height, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const std::uint8_t* p = decoded.image.At(x, y);
      EXPECT_NEAR(p[0], c.red, 2) << x << "," << y;
      EXPECT_NEAR(p[1], c.green, 2) << x << "," << y;
      EXPECT_NEAR(p[2], c.blue, 2) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegStructureTest,
                         ::testing::Values(StructureCase{"OneColour16x16", 16, 16, 40, 120, 200},
                                           StructureCase{"OnePixel", 1, 1, 230, 30, 90}),
                         [](const auto& info) { return info.param.name; });

// --- Quality ---------------------------------------------------------------

struct QualityCase {
  std::string name;
  int quality;
  int scalePercent;  // the standard scaling of the base tables for that quality
};
void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class JpegQualityTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(JpegQualityTest, ScalesTheStandardTables) {
  const QualityCase& c = GetParam();
  const auto segments = WalkSegments(EncodeToMemory(RgbImage::RedOnBlue(19, 11), c.quality));
  const auto dqt = SegmentsWithMarker(segments, 0xDB);
  ASSERT_EQ(dqt.size(), 2u);
  EXPECT_EQ(dqt[0].payload, ExpectedDqt(0, kLuminanceBase, c.scalePercent));
  EXPECT_EQ(dqt[1].payload, ExpectedDqt(1, kChrominanceBase, c.scalePercent));
  // Whatever the quality, a baseline sequential frame.
  EXPECT_EQ(SegmentsWithMarker(segments, 0xC0).size(), 1u);
  EXPECT_EQ(SegmentsWithMarker(segments, 0xC2).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Qualities, JpegQualityTest,
                         ::testing::Values(QualityCase{"Q100AllOnes", 100, 0}, QualityCase{"Q50BaseTables", 50, 100},
                                           QualityCase{"Q90", 90, 20}, QualityCase{"Q75", 75, 50},
                                           QualityCase{"Q25", 25, 200}, QualityCase{"Q1ClampedTo255", 1, 5000},
                                           QualityCase{"ZeroMeans90", 0, 20}, QualityCase{"NegativeMeans90", -7, 20}),
                         [](const auto& info) { return info.param.name; });

// --- Colours and orientation -------------------------------------------------

// Red on blue with a green block in the top-left corner: a flip, a mirror or a
// channel swap moves or recolours one of the three areas.
RgbImage ThreeColourPicture(int width, int height) {
  RgbImage image = RgbImage::RedOnBlue(width, height);
  for (int y = 0; y < height / 3; ++y)
    for (int x = 0; x < width / 4; ++x) image.Set(x, y, 0, 255, 0);
  return image;
}

// Whether every pixel within `margin` of (x, y) has the colour of (x, y).
bool UniformAround(const RgbImage& image, int x, int y, int margin) {
  for (int dy = -margin; dy <= margin; ++dy)
    for (int dx = -margin; dx <= margin; ++dx) {
      const int nx = x + dx;
      const int ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) return false;
      const std::uint8_t* a = image.At(x, y);
      const std::uint8_t* b = image.At(nx, ny);
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
    }
  return true;
}

struct SizeCase {
  std::string name;
  int width;
  int height;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class JpegRoundTripTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(JpegRoundTripTest, DecodesToTheSameColoursInTheSamePlaces) {
  const SizeCase& c = GetParam();
  const RgbImage original = ThreeColourPicture(c.width, c.height);
  const DecodedJpeg decoded = DecodeJpeg(EncodeToMemory(original, 100));
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(decoded.image.width, c.width);
  ASSERT_EQ(decoded.image.height, c.height);

  // Away from the edges of each area (chroma is kept at half resolution) every
  // pixel keeps its colour.
  constexpr int kMargin = 3;
  constexpr int kTolerance = 12;
  int checkedRed = 0, checkedGreen = 0, checkedBlue = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      if (!UniformAround(original, x, y, kMargin)) continue;
      const std::uint8_t* want = original.At(x, y);
      const std::uint8_t* got = decoded.image.At(x, y);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], kTolerance) << x << "," << y << " channel " << ch;
      checkedRed += want[0] == 255;
      checkedGreen += want[1] == 255;
      checkedBlue += want[2] == 255;
    }
  EXPECT_GT(checkedRed, 0);
  EXPECT_GT(checkedGreen, 0);
  EXPECT_GT(checkedBlue, 0);

  // The one-pixel blue bottom row under the red area stays bluer than red.
  for (int x = kMargin; x < (c.width + 1) / 2 - kMargin; ++x) {
    const std::uint8_t* p = decoded.image.At(x, c.height - 1);
    EXPECT_GT(p[2], p[0]) << "bottom row at " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(OddSizes, JpegRoundTripTest,
                         ::testing::Values(SizeCase{"Wide45x31", 45, 31}, SizeCase{"Tall37x53", 37, 53},
                                           SizeCase{"NotMcuAligned67x29", 67, 29}),
                         [](const auto& info) { return info.param.name; });

// --- Against libjpeg-turbo's own cjpeg ---------------------------------------

// What cjpeg makes of the same picture, from a PPM, with the settings the
// writer promises: baseline, the floating-point DCT, the standard tables.
// The writer hands the library its 4-byte blue, green, red rows instead, so a
// channel mix-up, a wrong DCT or quality scaling, or a missing or extra
// segment shows as a different file.
std::vector<std::uint8_t> CjpegOf(const RgbImage& image, int quality) {
  test::TempDir dir;
  test::WritePpm(dir.File("in.ppm"), test::RgbPixels{image.width, image.height, image.rgb});
  const test::ToolRun run =
      test::RunTool({"cjpeg", "-quality", std::to_string(quality), "-baseline", "-dct", "float", dir.File("in.ppm")});
  EXPECT_EQ(run.exitStatus, 0) << "cjpeg could not be run (libjpeg-turbo-progs)";
  EXPECT_FALSE(run.output.empty());
  return run.output;
}

struct CjpegCase {
  std::string name;
  RgbImage image;
  int quality;       // as the writer is given it
  int cjpegQuality;  // what cjpeg must be told for the same file
};
void PrintTo(const CjpegCase& c, std::ostream* os) { *os << c.name; }

class JpegMatchesCjpegTest : public ::testing::TestWithParam<CjpegCase> {};

TEST_P(JpegMatchesCjpegTest, FileIsByteForByteWhatCjpegMakes) {
  const CjpegCase& c = GetParam();
  const auto ours = EncodeToMemory(c.image, c.quality);
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours, CjpegOf(c.image, c.cjpegQuality));
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegMatchesCjpegTest,
                         ::testing::Values(CjpegCase{"Noise71x43Q100", RgbImage::Noise(71, 43, 5), 100, 100},
                                           CjpegCase{"ThreeColour45x31Q75", ThreeColourPicture(45, 31), 75, 75},
                                           CjpegCase{"OnePixelQ100", RgbImage::Noise(1, 1, 9), 100, 100},
                                           CjpegCase{"Tall37x53Q50", ThreeColourPicture(37, 53), 50, 50},
                                           CjpegCase{"OneRow29x1Q1", RgbImage::Noise(29, 1, 4), 1, 1},
                                           CjpegCase{"OneColumn1x19Q97", RgbImage::Noise(1, 19, 6), 97, 97},
                                           CjpegCase{"ZeroMeans90", RgbImage::Noise(17, 9, 7), 0, 90},
                                           CjpegCase{"NegativeMeans90", RgbImage::Noise(9, 17, 8), -7, 90}),
                         [](const auto& info) { return info.param.name; });

// --- Refusals and sinks ------------------------------------------------------

struct DimensionCase {
  std::string name;
  int width;
  int height;
  WriteResult expected;
};
void PrintTo(const DimensionCase& c, std::ostream* os) { *os << c.name; }

class JpegDimensionTest : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(JpegDimensionTest, LibraryLimitIsAFailureNotACrash) {
  const DimensionCase& c = GetParam();
  Bitmap bitmap = test::MakeBitmap(RgbImage::Filled(c.width, c.height, 10, 200, 30));
  MemorySink sink;
  EXPECT_EQ(EncodeJpeg(bitmap.View(), 100, sink), c.expected);
  if (c.expected.ok()) {
    const DecodedJpeg decoded = DecodeJpeg(sink.bytes);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.image.width, c.width);
    EXPECT_EQ(decoded.image.height, c.height);
  } else {
    EXPECT_TRUE(sink.bytes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sides, JpegDimensionTest,
    ::testing::Values(DimensionCase{"WidthAtLimit", 65500, 1, WriteResult::Written()},
                      DimensionCase{"WidthAboveLimit", 65501, 1,
                                    WriteResult::Refused("a width of 65501 is more than JPEG's 65500")},
                      DimensionCase{"HeightAboveLimit", 1, 65501,
                                    WriteResult::Refused("a height of 65501 is more than JPEG's 65500")}),
    [](const auto& info) { return info.param.name; });

TEST(JpegWriterTest, EmptyPictureIsRefused) {
  test::ExpectEmptyPicturesRefused([](BitmapView view, ByteSink& sink) { return EncodeJpeg(view, 100, sink); });
}

class RecordingSink : public ByteSink {
 public:
  bool Write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    writes.emplace_back(bytes, bytes + size);
    return true;
  }
  std::vector<std::vector<std::uint8_t>> writes;
};

TEST(JpegWriterTest, WholeFileGoesToTheSinkInOneWrite) {
  Bitmap bitmap = test::MakeBitmap(RgbImage::Noise(301, 203, 3));  // larger than the first buffer guess
  RecordingSink sink;
  ASSERT_TRUE(EncodeJpeg(bitmap.View(), 100, sink));
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_TRUE(DecodeJpeg(sink.writes[0]).ok);
}

// The file goes out in one write (above), so a sink that takes anything less
// than the whole file refuses that one write: a single case.
TEST(JpegWriterTest, SinkThatRefusesTheWriteIsASinkFailure) {
  Bitmap bitmap = test::MakeBitmap(ThreeColourPicture(45, 31));
  MemorySink whole;
  ASSERT_TRUE(EncodeJpeg(bitmap.View(), 100, whole));
  test::FailingSink oneByteShort(whole.bytes.size() - 1);
  EXPECT_EQ(EncodeJpeg(bitmap.View(), 100, oneByteShort), WriteResult::SinkFailed());
  test::FailingSink roomForAll(whole.bytes.size());
  EXPECT_EQ(EncodeJpeg(bitmap.View(), 100, roomForAll), WriteResult::Written());
}

// --- Saving from a TIFF ------------------------------------------------------

TEST(SaveTiffAsJpegTest, WritesWhatCjpegMakesOfTheTiffsPicture) {
  test::TempDir dir;
  const RgbImage image = ThreeColourPicture(45, 31);
  test::WriteRgbTiff(dir.File("in.tiff"), image);
  test::WriteFileText(dir.File("out.jpg"), "old");
  ASSERT_TRUE(test::WriteFromTiffFile(
      dir.File("in.tiff"), dir.File("out.jpg"),
      [](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsJpeg(fd, name, 83, out); }));
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.jpg")), CjpegOf(image, 83));
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"in.tiff", "out.jpg"}));
}

}  // namespace
}  // namespace ulvenar
