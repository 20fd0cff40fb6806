#include "PngWriter.h"
#include "TiffFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "EmptyPictures.h"
#include "MemorySinks.h"
#include "ReferenceTools.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::MemorySink;
using test::RgbImage;
using Bytes = std::vector<std::uint8_t>;

// --- Reading PNG files back --------------------------------------------------

struct Chunk {
  std::string type;
  Bytes data;
  bool crcMatches = false;
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The chunks after the signature, in file order. A malformed file adds a test failure.
std::vector<Chunk> ReadChunks(const Bytes& file) {
  static const Bytes kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<Chunk> chunks;
  if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  std::size_t pos = 8;
  while (pos < file.size()) {
    if (pos + 12 > file.size()) {
      ADD_FAILURE() << "truncated chunk at byte " << pos;
      return chunks;
    }
    const std::uint32_t length = BigEndian32(&file[pos]);
    if (pos + 12 + length > file.size()) {
      ADD_FAILURE() << "chunk length " << length << " runs past the file at byte " << pos;
      return chunks;
    }
    Chunk chunk;
    chunk.type.assign(file.begin() + pos + 4, file.begin() + pos + 8);
    chunk.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + length);
    const uLong crc = crc32(0L, &file[pos + 4], 4 + length);
    chunk.crcMatches = crc == BigEndian32(&file[pos + 8 + length]);
    chunks.push_back(std::move(chunk));
    pos += 12 + length;
  }
  return chunks;
}

std::vector<std::string> ChunkTypes(const std::vector<Chunk>& chunks) {
  std::vector<std::string> types;
  for (const auto& chunk : chunks) types.push_back(chunk.type);
  return types;
}

Bytes JoinedIdat(const std::vector<Chunk>& chunks) {
  Bytes joined;
  for (const auto& chunk : chunks)
    if (chunk.type == "IDAT") joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
  return joined;
}

// The whole zlib stream must decode, end, and be followed by nothing.
Bytes Inflate(const Bytes& compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit(&stream), Z_OK);
  Bytes out(1 << 16);
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  std::size_t produced = 0;
  while (result == Z_OK) {
    if (produced == out.size()) out.resize(out.size() * 2);
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    result = inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the zlib stream";
  inflateEnd(&stream);
  out.resize(produced);
  return out;
}

// Undoes the Sub filter of every row of an 8-bit RGB picture: each byte adds
// the byte three to its left, already restored. Any other filter type fails.
RgbImage Unfilter(const Bytes& data, int width, int height) {
  RgbImage image = RgbImage::Filled(width, height, 0, 0, 0);
  const std::size_t stride = static_cast<std::size_t>(width) * 3 + 1;
  EXPECT_EQ(data.size(), stride * height);
  if (data.size() != stride * height) return image;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = &data[y * stride];
    EXPECT_EQ(row[0], 1) << "row " << y << " filter";
    std::uint8_t* out = &image.rgb[static_cast<std::size_t>(y) * width * 3];
    for (std::size_t i = 0; i < stride - 1; ++i)
      out[i] = static_cast<std::uint8_t>(row[1 + i] + (i >= 3 ? out[i - 3] : 0));
  }
  return image;
}

Bytes ExpectedIhdr(int width, int height) {
  return {static_cast<std::uint8_t>(width >> 24),
          static_cast<std::uint8_t>(width >> 16),
          static_cast<std::uint8_t>(width >> 8),
          static_cast<std::uint8_t>(width),
          static_cast<std::uint8_t>(height >> 24),
          static_cast<std::uint8_t>(height >> 16),
          static_cast<std::uint8_t>(height >> 8),
          static_cast<std::uint8_t>(height),
          8,
          2,
          0,
          0,
          0};
}

Bytes EncodeToMemory(const BitmapView& view) {
  MemorySink sink;
  EXPECT_TRUE(EncodePng(view, sink));
  return sink.bytes;
}

// --- Tiny pictures with known bytes ------------------------------------------

// The filtered bytes worked out by hand: a row starts with filter type 1, its
// first pixel as it is, then each sample less the one three bytes before it,
// modulo 256; rows top first, though the storage holds the bottom row first.
struct TinyCase {
  std::string name;
  int width;
  int height;
  Bytes bgra;      // blue, green, red, alpha per pixel, bottom row first, as a bitmap stores it
  Bytes inflated;  // what the IDAT data must decompress to
};
void PrintTo(const TinyCase& c, std::ostream* os) { *os << c.name; }

class PngTinyPictureTest : public ::testing::TestWithParam<TinyCase> {};

TEST_P(PngTinyPictureTest, HoldsHeaderOneIdatAndTheSubFilteredRows) {
  const TinyCase& c = GetParam();
  const Bytes file = EncodeToMemory(BitmapView{c.width, c.height, c.bgra.data()});
  const auto chunks = ReadChunks(file);
  ASSERT_EQ(ChunkTypes(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  for (const auto& chunk : chunks) EXPECT_TRUE(chunk.crcMatches) << chunk.type;
  EXPECT_EQ(chunks[0].data, ExpectedIhdr(c.width, c.height));
  EXPECT_TRUE(chunks[2].data.empty());
  EXPECT_EQ(Inflate(chunks[1].data), c.inflated);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PngTinyPictureTest,
    ::testing::Values(
        TinyCase{"OnePixel", 1, 1, {10, 20, 30, 255}, {1, 30, 20, 10}},
        TinyCase{"TwoPixels", 2, 1, {50, 100, 200, 255, 60, 90, 210, 255}, {1, 200, 100, 50, 10, 246, 10}},
        TinyCase{"TwoPixelsAlphaIgnored", 2, 1, {50, 100, 200, 0, 60, 90, 210, 77}, {1, 200, 100, 50, 10, 246, 10}},
        // 10 - 250, 5 - 10, 9 - 10 and 0 - 30 wrap around.
        TinyCase{"ThreePixelsWrapping",
                 3,
                 1,
                 {10, 20, 250, 255, 5, 30, 10, 255, 255, 0, 9, 255},
                 {1, 250, 20, 10, 16, 10, 251, 255, 226, 250}},
        // Red, green, blue 50/100/200 then black on top; 3/2/1 then 6/5/4 below.
        // Each row's first pixel stands alone: nothing carries over from the row before.
        TinyCase{"TwoRowsTopRowFirst",
                 2,
                 2,
                 {1, 2, 3, 255, 4, 5, 6, 255, 200, 100, 50, 255, 0, 0, 0, 255},
                 {1, 50, 100, 200, 206, 156, 56, 1, 3, 2, 1, 3, 3, 3}}),
    [](const auto& info) { return info.param.name; });

// --- Larger pictures -----------------------------------------------------------

TEST(PngWriterTest, NoiseSplitsIntoFullIdatChunksOfTheLevel7Stream) {
  // Noise does not compress: about 210 KB of data, so four chunks.
  const RgbImage image = RgbImage::Noise(301, 233, 17);
  Bitmap bitmap = test::MakeBitmap(image);
  const auto chunks = ReadChunks(EncodeToMemory(bitmap.View()));
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.front().data, ExpectedIhdr(301, 233));
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_TRUE(chunks[i].crcMatches) << "chunk " << i;
    ASSERT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
    if (i + 2 < chunks.size()) {
      EXPECT_EQ(chunks[i].data.size(), 65535u) << "chunk " << i;
    } else {
      EXPECT_GE(chunks[i].data.size(), 1u);
      EXPECT_LE(chunks[i].data.size(), 65535u);
    }
  }
  EXPECT_TRUE(chunks.front().crcMatches);
  EXPECT_TRUE(chunks.back().crcMatches);

  const Bytes idat = JoinedIdat(chunks);
  const Bytes expected = Inflate(idat);
  EXPECT_EQ(Unfilter(expected, image.width, image.height).rgb, image.rgb);

  // Level 7 with a 15-bit window, memory level 8 and the default strategy is
  // exactly what compress2 does at level 7: same settings, same bytes.
  Bytes reference(compressBound(static_cast<uLong>(expected.size())));
  uLongf referenceSize = static_cast<uLongf>(reference.size());
  ASSERT_EQ(compress2(reference.data(), &referenceSize, expected.data(), static_cast<uLong>(expected.size()), 7), Z_OK);
  reference.resize(referenceSize);
  EXPECT_EQ(idat, reference);
}

// A picture of several blocks is deflated on every core: the stream still
// inflates to Sub-filtered rows of exactly the picture, the file is the same
// whatever the number of workers, and it is hardly longer than one deflate's.
TEST(PngWriterTest, APictureOfManyBlocksIsOneStreamOfTheSamePixels) {
  const RgbImage image = RgbImage::Noise(1501, 1237, 23);  // some 5.5 MB filtered: 6 blocks
  Bitmap bitmap = test::MakeBitmap(image);
  Bytes files[3];
  const unsigned workers[3] = {1, 2, 5};
  for (int i = 0; i < 3; ++i) {
    MemorySink sink;
    ASSERT_TRUE(EncodePng(bitmap.View(), sink, workers[i]));
    files[i] = sink.bytes;
  }
  EXPECT_EQ(files[1], files[0]) << "2 workers";
  EXPECT_EQ(files[2], files[0]) << "5 workers";

  const auto chunks = ReadChunks(files[0]);
  for (std::size_t i = 1; i + 2 < chunks.size(); ++i) EXPECT_EQ(chunks[i].data.size(), 65535u) << "chunk " << i;
  const Bytes idat = JoinedIdat(chunks);
  const Bytes expected = Inflate(idat);
  EXPECT_EQ(Unfilter(expected, image.width, image.height).rgb, image.rgb);
  Bytes single(compressBound(static_cast<uLong>(expected.size())));
  uLongf singleSize = static_cast<uLongf>(single.size());
  ASSERT_EQ(compress2(single.data(), &singleSize, expected.data(), static_cast<uLong>(expected.size()), 7), Z_OK);
  EXPECT_LE(static_cast<double>(idat.size()), 1.005 * static_cast<double>(singleSize));
}

TEST(PngWriterTest, OddSizedPictureComesBackExactly) {
  for (const RgbImage& image : {RgbImage::RedOnBlue(37, 23), RgbImage::Noise(5, 3, 2), RgbImage::RedOnBlue(1, 9)}) {
    Bitmap bitmap = test::MakeBitmap(image);
    const auto chunks = ReadChunks(EncodeToMemory(bitmap.View()));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().data, ExpectedIhdr(image.width, image.height));
    const RgbImage decoded = Unfilter(Inflate(JoinedIdat(chunks)), image.width, image.height);
    EXPECT_EQ(decoded.rgb, image.rgb) << image.width << "x" << image.height;
  }
}

TEST(PngWriterTest, AlphaDoesNotChangeTheFile) {
  const RgbImage image = RgbImage::Noise(29, 13, 4);
  Bitmap opaque = test::MakeBitmap(image);
  Bitmap translucent = test::MakeBitmap(image);
  for (std::int32_t y = 0; y < image.height; ++y)
    for (std::int32_t x = 0; x < image.width; ++x) translucent.Row(y)[x * 4 + 3] = static_cast<std::uint8_t>(x * 9 + y);
  EXPECT_EQ(EncodeToMemory(translucent.View()), EncodeToMemory(opaque.View()));
}

TEST(PngWriterTest, EmptyPictureIsRefused) {
  test::ExpectEmptyPicturesRefused([](BitmapView view, ByteSink& sink) { return EncodePng(view, sink); });
}

TEST(PngWriterTest, RowTooLongForOneZlibCallIsRefusedBeforeItsPixelsAreRead) {
  MemorySink sink;
  const std::uint8_t pixel[4] = {1, 2, 3, 255};  // far short of the claimed row: never read
  EXPECT_EQ(EncodePng(BitmapView{1431655765, 1, pixel}, sink),
            WriteResult::Refused("a width of 1431655765 is more than this PNG writer's 1431655764"));
  EXPECT_TRUE(sink.bytes.empty());
}

// --- Failing sinks -------------------------------------------------------------

struct CutCase {
  std::string name;
  long cut;  // bytes the sink takes; negative counts back from the file's end
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PngFailingSinkTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(PngFailingSinkTest, ReportsFailure) {
  Bitmap bitmap = test::MakeBitmap(RgbImage::Noise(211, 173, 8));  // two IDAT chunks
  const Bytes whole = EncodeToMemory(bitmap.View());
  ASSERT_GT(whole.size(), 65535u + 100);
  const long cut = GetParam().cut;
  test::FailingSink sink(cut >= 0 ? static_cast<std::size_t>(cut) : whole.size() + cut);
  const WriteResult result = EncodePng(bitmap.View(), sink);
  EXPECT_FALSE(result);
  EXPECT_EQ(result, WriteResult::SinkFailed());
}

INSTANTIATE_TEST_SUITE_P(CutPoints, PngFailingSinkTest,
                         ::testing::Values(CutCase{"BeforeSignature", 0}, CutCase{"InsideIhdr", 20},
                                           CutCase{"BeforeFirstIdat", 33}, CutCase{"InsideFirstIdat", 5000},
                                           CutCase{"AtFirstIdatCrc", 33 + 8 + 65535}, CutCase{"InsideLastIdat", -100},
                                           CutCase{"BeforeIend", -12}, CutCase{"LastByte", -1}),
                         [](const auto& info) { return info.param.name; });

// --- Saving from a TIFF ----------------------------------------------------------

TEST(SaveTiffAsPngTest, ReplacesTheOutputWithThePicture) {
  test::TempDir dir;
  const RgbImage image = RgbImage::RedOnBlue(37, 23);
  test::WriteRgbTiff(dir.File("in.tiff"), image);
  test::WriteFileText(dir.File("out.png"), "old");
  ASSERT_TRUE(test::WriteFromTiffFile(
      dir.File("in.tiff"), dir.File("out.png"),
      [](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsPng(fd, name, out); }));
  const auto chunks = ReadChunks(test::ReadFileBytes(dir.File("out.png")));
  ASSERT_EQ(ChunkTypes(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(Unfilter(Inflate(chunks[1].data), 37, 23).rgb, image.rgb);
  EXPECT_EQ(test::ReadWithImageMagick(dir.File("out.png")), (test::RgbPixels{37, 23, image.rgb}));
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"in.tiff", "out.png"}));
}

}  // namespace
}  // namespace ulvenar
