/*
 * Checks that a TIFF either loads as the exact upright picture, bottom row first in storage, or is
 * refused with a fixed error text. Much of it is table-driven: a case carries the picture and a
 * function that writes, cuts or damages a file in a temporary folder, and the shared test body
 * loads that file and compares storage bytes or the text of the TiffLoadError. Two readers are
 * held against one another, one for the layout IsDecoderLayout accepts and one for the rest. Where
 * descriptors are counted, the first count comes after the input is written and before the load,
 * so a difference points at a handle left open.
 */
#include "TiffLoader.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RawFixture.h"
#include "TestFiles.h"
#include "TiffFiles.h"
#include "TiffFixtures.h"
#include "TiffRgbaReader.h"
#include "TiffStripReader.h"

namespace ulvenar {
namespace {

using test::RgbImage;
using test::TempDir;
using test::TiffLayout;
using test::TiffSamples;

// Closes the handle on whichever way a test leaves, including the early return of a failed ASSERT.
// unique_ptr does not call its deleter on null, so a TIFFOpen that failed needs no special care.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Copies the storage in its own order, so a comparison covers row order and alpha as well as
// colour. The braces pick the vector's iterator-range constructor, since two pointers cannot
// become a list of bytes.
std::vector<std::uint8_t> StorageBytes(const Bitmap& bitmap) {
  return {bitmap.Data(), bitmap.Data() + bitmap.ByteCount()};
}

// Linux shows one entry per open descriptor in this folder. Whatever the listing itself holds open
// is in the count too, so the number alone means little: compare two counts taken the same way.
std::size_t OpenDescriptorCount() { return test::ListFolder("/proc/self/fd").size(); }

// Whether a freshly opened TIFF would take the strip reader.
bool TakesStripReader(const std::string& path) {
  // Comes before the open because libtiff already reports through its handlers while TIFFOpen
  // reads the first directory.
  SilenceTiffMessages();
  // The "m" turns memory mapping off, so libtiff reads the file through ordinary read calls.
  TiffHandle tiff(TIFFOpen(path.c_str(), "rm"));
  // A file that does not open gives null and counts as not taking the strip reader, so
  // IsDecoderLayout is not called without a handle.
  return tiff && IsDecoderLayout(tiff.get());
}

// Expects width * height levels, top row first; a shorter vector would be read past its end.
RgbImage GreyImage(int width, int height, const std::vector<std::uint8_t>& levels) {
  RgbImage image = RgbImage::Filled(width, height, 0, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The cast widens the product before it is used as an index. In a picture 7 wide, the pixel
      // at x 2, y 1 takes level 1 * 7 + 2 = 9.
      const std::uint8_t level = levels[static_cast<std::size_t>(y) * width + x];
      image.Set(x, y, level, level, level);
    }
  return image;
}

// Gives levels row by row from the top, the order GreyImage indexes them in. Steps of 37 across
// and 11 down keep neighbours different, so a shifted or transposed picture shows. Sums wrap
// modulo 256: at x 6, y 4 the sum is 222 + 44 = 266, stored as 10.
std::vector<std::uint8_t> GreyLevels(int width, int height) {
  std::vector<std::uint8_t> levels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) levels.push_back(static_cast<std::uint8_t>(x * 37 + y * 11));
  return levels;
}

// ---------------------------------------------------------------------------
// The bytes of the loaded storage, as the bitmap format defines them.

TEST(TiffLoaderTest, PureRedPixelIsStoredBlueGreenRedAlpha) {
  // The file has three samples a pixel and the storage four bytes: red lands in the third, and the
  // fourth is filled with 255 although the file carries no alpha.
  TempDir dir;
  test::WriteRgbTiff(dir.File("red.tiff"), RgbImage::Filled(1, 1, 255, 0, 0));
  const Bitmap bitmap = test::LoadTiffFile(dir.File("red.tiff"));
  ASSERT_EQ(bitmap.Width(), 1);
  ASSERT_EQ(bitmap.Height(), 1);
  EXPECT_EQ(StorageBytes(bitmap), (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

struct OrientationCase {
  // Also becomes the last part of the test's name, for which googletest takes only letters, digits
  // and underscores and wants no duplicates within a suite.
  const char* name;
  // Receives the upright picture and must write a file that shows it that way, whatever order the
  // rows then have in the file.
  std::function<void(const std::string&, const RgbImage&)> write;
};

// Googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct instead of the case's name.
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

class TiffOrientationTest : public testing::TestWithParam<OrientationCase> {};

// Red top row, blue bottom row: the bottom row comes first in storage.
TEST_P(TiffOrientationTest, PictureLoadsUprightWithTheBottomRowFirstInStorage) {
  TempDir dir;
  // Rows count from the top here, so y 1 is the bottom row. Two different rows are what makes an
  // upside-down load visible.
  RgbImage picture = RgbImage::Filled(2, 2, 255, 0, 0);
  picture.Set(0, 1, 0, 0, 255);
  picture.Set(1, 1, 0, 0, 255);
  GetParam().write(dir.File("in.tiff"), picture);
  const Bitmap bitmap = test::LoadTiffFile(dir.File("in.tiff"));
  // The first eight bytes are the two blue pixels of the bottom row, 255 0 0 255 each, and the
  // next eight the two red ones, 0 0 255 255 each.
  EXPECT_EQ(StorageBytes(bitmap), (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 0, 0, 255,  //
                                                             0, 0, 255, 255, 0, 0, 255, 255}));
}

// TIFF takes a missing orientation tag as top-left, so the first two cases must agree. Value 4
// means the first row in the file is the bottom row of the picture, so that loader path must not
// flip the rows the way the others do.
INSTANTIATE_TEST_SUITE_P(Orientations, TiffOrientationTest,
                         testing::Values(OrientationCase{"Absent",
                                                         [](const std::string& path, const RgbImage& picture) {
                                                           test::WriteFileBytes(path, test::RgbTiffBytes(picture));
                                                         }},
                                         OrientationCase{"TopLeft",
                                                         [](const std::string& path, const RgbImage& picture) {
                                                           test::WriteRgbTiff(path, picture,
                                                                              TiffLayout{.orientation = 1});
                                                         }},
                                         OrientationCase{"BottomLeft",
                                                         [](const std::string& path, const RgbImage& picture) {
                                                           test::WriteRgbTiff(path, picture,
                                                                              TiffLayout{.orientation = 4});
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Every layout loads to the same upright picture, and only the decoder's own
// layout takes the strip reader.

struct LayoutCase {
  // Used as the test name's suffix, so it must be unique in the table and free of spaces and
  // punctuation.
  const char* name;
  std::function<void(const std::string&)> write;
  // The picture as it should load, upright and in 8-bit samples, however the file stores it.
  RgbImage expected;
  std::vector<std::uint8_t> alpha;  // empty: 255 everywhere
  // Stated per case because both readers should give the same pixels: a layout sent to the wrong
  // reader would not show in the picture alone.
  bool stripReader;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TiffLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(TiffLayoutTest, LoadsTheUprightPictureAndClosesTheFile) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("in.tiff");
  c.write(path);
  // Asked before the first descriptor count; the helper has closed its own handle by the time it
  // returns.
  EXPECT_EQ(TakesStripReader(path), c.stripReader);

  const std::size_t descriptorsBefore = OpenDescriptorCount();
  const Bitmap bitmap = test::LoadTiffFile(path);
  // Runs between the two descriptor counts, so a handle left open by the completeness check fails
  // the test just as one left open by the load does.
  EXPECT_TRUE(test::TiffFileIsComplete(path));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);

  // MakeBitmap leaves the fourth byte at 255, so only a case with its own alpha has to overwrite
  // it. The alpha values run from the top row down, as Row counts, although the storage begins
  // with the bottom row.
  Bitmap expected = test::MakeBitmap(c.expected);
  if (!c.alpha.empty()) {
    for (int y = 0; y < c.expected.height; ++y)
      for (int x = 0; x < c.expected.width; ++x) expected.Row(y)[x * 4 + 3] = c.alpha[y * c.expected.width + x];
  }
  // The sizes are compared first because the bytes do not tell them apart: 7 x 5 and 5 x 7 both
  // take 140 bytes.
  ASSERT_EQ(bitmap.Width(), expected.Width());
  ASSERT_EQ(bitmap.Height(), expected.Height());
  EXPECT_EQ(StorageBytes(bitmap), StorageBytes(expected));
}

// Builds a case from one fixed picture, so that cases differ in layout only. The lambda holds
// copies of picture and layout because it runs long after this function has returned, when the
// test body calls it.
LayoutCase RgbLayout(const char* name, const TiffLayout& layout, bool stripReader) {
  const RgbImage picture = RgbImage::RedOnBlue(7, 5);
  return {name,
          [picture, layout](const std::string& path) { test::WriteRgbTiff(path, picture, layout); },
          picture,
          {},
          stripReader};
}

LayoutCase GreyLayout() {
  // The same levels go into the file and into the expected picture, where one level becomes equal
  // red, green and blue.
  const std::vector<std::uint8_t> levels = GreyLevels(7, 5);
  return {"Grey8",
          [levels](const std::string& path) {
            test::WriteTiff(path, TiffSamples{.width = 7, .height = 5, .rows = levels});
          },
          GreyImage(7, 5, levels),
          {},
          false};
}

// 9 pixels a row, so a row ends part-way through its second byte.
LayoutCase BilevelLayout() {
  std::vector<std::uint8_t> levels;
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < 3; ++y) {
    // Collects one row with pixel 0 in the highest bit, since TIFF fills bytes from the top bit by
    // default. Row 0 has ink at x 0, 3 and 6, which gives 0x9200 and the bytes 0x92 0x00. Row 1
    // has it at 2, 5 and 8, which gives 0x2480: its ninth pixel is the top bit of the second byte.
    std::uint16_t bits = 0;
    for (int x = 0; x < 9; ++x) {
      const bool ink = (x + y) % 3 == 0;  // min-is-white: a set bit is black
      levels.push_back(ink ? 0 : 255);
      if (ink) bits |= static_cast<std::uint16_t>(0x8000 >> x);
    }
    // High byte first whatever the machine's byte order. The lower seven bits of the second byte
    // are padding, as a TIFF row starts on a byte boundary.
    rows.push_back(static_cast<std::uint8_t>(bits >> 8));
    rows.push_back(static_cast<std::uint8_t>(bits));
  }
  return {"BilevelMinIsWhite",
          [rows](const std::string& path) {
            test::WriteTiff(
                path,
                TiffSamples{
                    .width = 9, .height = 3, .bitsPerSample = 1, .photometric = PHOTOMETRIC_MINISWHITE, .rows = rows});
          },
          GreyImage(9, 3, levels),
          {},
          false};
}

// 4-bit indices, 7 a row: the last index of a row shares its byte with padding.
LayoutCase PaletteLayout() {
  const RgbImage picture = RgbImage::RedOnBlue(7, 5);
  // A TIFF colour map lists the red values of all 16 indices, then the green, then the blue. Index
  // 1's blue is therefore entry 2 * 16 + 1 = 33. Entries have 16 bits, and 255 * 257 = 65535 is
  // full intensity.
  std::vector<std::uint16_t> colormap(3 * 16, 0);
  colormap[0] = 255 * 257;           // index 0: red
  colormap[2 * 16 + 1] = 255 * 257;  // index 1: blue
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; x += 2) {
      // The picture has two colours, so the blue sample alone decides the index.
      const int first = picture.At(x, y)[2] == 255 ? 1 : 0;
      // At x 6 the width test fails first, so no pixel outside the row is read and the padding
      // half is 0. A row thus takes four bytes for seven pixels.
      const int second = x + 1 < 7 && picture.At(x + 1, y)[2] == 255 ? 1 : 0;
      // The left pixel goes into the high half: red then blue packs to 0x01, two blue pixels to
      // 0x11.
      rows.push_back(static_cast<std::uint8_t>(first << 4 | second));
    }
  return {"Palette4",
          [rows, colormap](const std::string& path) {
            test::WriteTiff(path, TiffSamples{.width = 7,
                                              .height = 5,
                                              .bitsPerSample = 4,
                                              .photometric = PHOTOMETRIC_PALETTE,
                                              .colormap = colormap,
                                              .rows = rows});
          },
          picture,
          {},
          false};
}

LayoutCase SixteenBitLayout() {
  const RgbImage picture = RgbImage::Noise(7, 5, 3);
  std::vector<std::uint8_t> rows;
  for (std::uint8_t sample : picture.rgb) {
    // Multiplying by 257 repeats the byte in both halves: 18 (0x12) becomes 4626 (0x1212). Scaling
    // down to 8 bits gives the original sample back, and since both bytes are equal the machine's
    // byte order does not matter.
    const std::uint16_t wide = static_cast<std::uint16_t>(sample * 257);
    rows.insert(rows.end(), reinterpret_cast<const std::uint8_t*>(&wide),
                reinterpret_cast<const std::uint8_t*>(&wide) + 2);
  }
  return {"Rgb16",
          [rows](const std::string& path) {
            test::WriteTiff(path, TiffSamples{.width = 7,
                                              .height = 5,
                                              .bitsPerSample = 16,
                                              .samplesPerPixel = 3,
                                              .photometric = PHOTOMETRIC_RGB,
                                              .rows = rows});
          },
          picture,
          {},
          false};
}

// Premultiplied alpha passes through as the fourth byte.
LayoutCase AlphaLayout() {
  RgbImage picture = RgbImage::RedOnBlue(7, 5);
  std::vector<std::uint8_t> alpha(7 * 5, 255);
  // Premultiplied colour may not exceed its alpha, so the fully transparent pixel must be black,
  // and full red at alpha 128 is stored as 128, 0, 0. A reader that multiplied again would turn
  // that 128 into about 64.
  picture.Set(0, 0, 0, 0, 0);
  alpha[0] = 0;
  picture.Set(1, 0, 128, 0, 0);
  alpha[1] = 128;
  std::vector<std::uint8_t> rows;
  for (int i = 0; i < 7 * 5; ++i) {
    // Interleaves four bytes a pixel, three colour samples and then alpha, from a picture that
    // holds three.
    rows.insert(rows.end(), picture.rgb.begin() + i * 3, picture.rgb.begin() + i * 3 + 3);
    rows.push_back(alpha[i]);
  }
  return {"RgbWithAssociatedAlpha",
          [rows](const std::string& path) {
            test::WriteTiff(path, TiffSamples{.width = 7,
                                              .height = 5,
                                              .samplesPerPixel = 4,
                                              .photometric = PHOTOMETRIC_RGB,
                                              .extraSample = EXTRASAMPLE_ASSOCALPHA,
                                              .rows = rows});
          },
          picture, alpha, false};
}

// The decoder's samples in tiles instead of strips. (libtiff 4.5 reads
// uncompressed tiles without memory mapping only when a tile's byte size is a
// multiple of 1024, as 32 x 32 x 3 is.)
LayoutCase TiledLayout() {
  // With 32-pixel tiles this size needs two across and two down. The right-hand tiles hold 5
  // useful columns and the lower ones 3 useful rows, so a reader that ignored the picture's edges
  // would show up.
  const RgbImage picture = RgbImage::Noise(37, 35, 5);
  return {"RgbTiles",
          [picture](const std::string& path) {
            test::WriteTiff(path, TiffSamples{.width = 37,
                                              .height = 35,
                                              .samplesPerPixel = 3,
                                              .photometric = PHOTOMETRIC_RGB,
                                              .tileSize = 32,
                                              .rows = picture.rgb});
          },
          picture,
          {},
          false};
}

// The first page is the picture; a second page of another size must be ignored.
void WriteTwoPages(const std::string& path) {
  // The second page differs in both size and colour, so taking it by mistake fails at the size
  // check already.
  test::WriteRgbTiffPages(path, {RgbImage::RedOnBlue(7, 5), RgbImage::Filled(4, 6, 0, 200, 0)});
}

// The strip reader still applies, because TIFFOpen leaves the handle on the first directory and
// that page has the accepted layout.
LayoutCase MultiPageLayout() { return {"FirstOfTwoPages", WriteTwoPages, RgbImage::RedOnBlue(7, 5), {}, true}; }

// The bottom-left and separate-planes cases change a single property of the accepted layout, which
// must be enough to turn the strip reader down. The LZW case changes the strip height too, but the
// two-row case above it shows that height alone is still accepted.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffLayoutTest,
                         testing::Values(RgbLayout("DecoderLayoutOneStrip", {}, true),
                                         RgbLayout("DecoderLayoutStripsOfTwoRows", {.rowsPerStrip = 2}, true),
                                         LayoutCase{"DecoderLayoutWithoutOrientationTag",
                                                    [](const std::string& path) {
                                                      test::WriteFileBytes(
                                                          path, test::RgbTiffBytes(RgbImage::RedOnBlue(7, 5), 2));
                                                    },
                                                    RgbImage::RedOnBlue(7, 5),
                                                    {},
                                                    true},
                                         RgbLayout("BottomLeftOrientation", {.orientation = 4}, false),
                                         RgbLayout("SeparatePlanes", {.separatePlanes = true}, false),
                                         RgbLayout("LzwCompressed", {.compression = 5, .rowsPerStrip = 2}, false),
                                         GreyLayout(), BilevelLayout(), PaletteLayout(), SixteenBitLayout(),
                                         AlphaLayout(), TiledLayout(), MultiPageLayout()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The strip reader gives exactly what the RGBA reader gives.

struct StripCase {
  const char* name;
  RgbImage picture;
  int rowsPerStrip;  // 0: one strip (which libtiff may present as several)
  // With a gap the strips do not follow one another, so a reader must go by the offset of each
  // strip and not run on from the end of the last.
  int gapBytes;      // filler between strips in the file
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class TiffStripReaderTest : public testing::TestWithParam<StripCase> {};

// Fills two bitmaps from one open handle, first through the strips and then through the RGBA
// reader, and wants them equal byte for byte. The strip reader must therefore leave the handle fit
// for further reading.
TEST_P(TiffStripReaderTest, GivesTheBitmapOfTheRgbaReader) {
  const StripCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("in.tiff");
  test::WriteFileBytes(path, test::RgbTiffBytes(c.picture, c.rowsPerStrip, c.gapBytes));
  SilenceTiffMessages();
  TiffHandle tiff(TIFFOpen(path.c_str(), "rm"));
  ASSERT_TRUE(tiff);
  // A precondition of ReadDecoderStrips, asserted so that a fixture with another layout stops here
  // instead of giving a confusing pixel difference.
  ASSERT_TRUE(IsDecoderLayout(tiff.get()));

  std::optional<Bitmap> viaStrips = Bitmap::Allocate(c.picture.width, c.picture.height);
  std::optional<Bitmap> viaRgba = Bitmap::Allocate(c.picture.width, c.picture.height);
  ASSERT_TRUE(viaStrips && viaRgba);
  // Different leftovers, so that a byte neither reader writes shows up.
  std::fill_n(viaStrips->Data(), viaStrips->ByteCount(), 0x11);
  std::fill_n(viaRgba->Data(), viaRgba->ByteCount(), 0x22);
  ASSERT_TRUE(ReadDecoderStrips(tiff.get(), *viaStrips));
  ASSERT_TRUE(ReadRgbaRaster(tiff.get(), *viaRgba));
  EXPECT_EQ(StorageBytes(*viaStrips), StorageBytes(*viaRgba));
  // Compares with the source picture as well, since two readers that made the same mistake would
  // still agree with each other.
  EXPECT_EQ(StorageBytes(*viaStrips), StorageBytes(test::MakeBitmap(c.picture)));
}

// The numbers behind the cases: 11 rows in strips of 4 give strips of 4, 4 and 3 rows. A row of
// 3001 pixels is 9003 bytes, over the 8192 limit. A row of 9 pixels is 27 bytes, and 8192 / 27
// gives 303 rows, so 1500 rows make four full blocks and one of 288.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffStripReaderTest,
                         testing::Values(StripCase{"OnePixel", RgbImage::Noise(1, 1, 1), 0, 0},
                                         StripCase{"OddWidthShortLastStrip", RgbImage::Noise(7, 11, 2), 4, 0},
                                         StripCase{"StripsApartInTheFile", RgbImage::Noise(37, 11, 3), 4, 5},
                                         // Rows longer than libtiff's 8 KiB split size: one row a strip.
                                         StripCase{"OneStripSplitIntoRows", RgbImage::Noise(3001, 4, 4), 0, 0},
                                         // Narrow rows: split into blocks of 303 rows, the last one short,
                                         // and more rows than one scattered read takes.
                                         StripCase{"OneStripSplitIntoBlocks", RgbImage::Noise(9, 1500, 5), 0, 0},
                                         StripCase{"SmallSingleStrip", RgbImage::Noise(5, 3, 6), 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the raw decoder really writes is read by the strip reader.
TEST(TiffLoaderTest, DecoderOutputTakesTheStripReader) {
  TempDir dir;
  const RgbImage scene = test::PhotoLikeScene(61, 45, 9);
  test::WriteRawFixture(dir.File("photo.cr2"), scene);
  // The arguments are named strings because posix_spawn takes pointers to mutable characters,
  // which must stay valid during the call.
  std::string decoder = std::string(ULVENAR_BIN_DIR) + "/dcraw";
  std::string flag = "-T";
  std::string raw = dir.File("photo.cr2");
  char* argv[] = {decoder.data(), flag.data(), raw.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns an error number directly, so 0 is the only success; a program that cannot
  // be started may instead show up as a failing exit status below.
  ASSERT_EQ(posix_spawn(&child, decoder.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  // The output may be read only once the child has ended, or the file could still be growing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only for a child that ended normally, hence the order of the two
  // tests.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // With -T the decoder writes its TIFF next to the input, with the extension replaced.
  const std::string tiffPath = dir.File("photo.tiff");
  ASSERT_TRUE(TakesStripReader(tiffPath));
  EXPECT_TRUE(test::TiffFileIsComplete(tiffPath));
  const Bitmap loaded = test::LoadTiffFile(tiffPath);
  TiffHandle tiff(TIFFOpen(tiffPath.c_str(), "rm"));
  ASSERT_TRUE(tiff);
  std::optional<Bitmap> viaRgba = Bitmap::Allocate(loaded.Width(), loaded.Height());
  ASSERT_TRUE(viaRgba);
  ASSERT_TRUE(ReadRgbaRaster(tiff.get(), *viaRgba));
  EXPECT_EQ(loaded.Width(), scene.width);
  EXPECT_EQ(loaded.Height(), scene.height);
  // Pixels are compared between the two readers and not with the scene: the decoder develops the
  // raw data, and this test makes no claim about the colours it arrives at. Only the size must
  // match the scene.
  EXPECT_EQ(StorageBytes(loaded), StorageBytes(*viaRgba));
}

// ---------------------------------------------------------------------------
// A file cut short, or a strip that cannot be decoded, is never a picture:
// the loader refuses it with the open error, and TiffIsComplete says so
// without loading it. Each uncut file is first shown to load and be complete,
// so the refusal is the damage's doing.

// The loader's error text; empty when it returned a picture.
std::string LoadError(const std::string& path) {
  // Only TiffLoadError is turned into text. Another exception type passes through and fails the
  // calling test, so it cannot be taken for a proper refusal.
  try {
    test::LoadTiffFile(path);
  } catch (const TiffLoadError& error) {
    return error.what();
  }
  return {};
}

using Bytes = std::vector<std::uint8_t>;
using test::StripExtent;

struct CutCase {
  const char* name;
  RgbImage picture;
  // Rows in a strip, with 0 for a single strip, as for the strip reader's cases.
  int rowsPerStrip;
  int gapBytes;
  // How many bytes of the uncut file remain.
  std::size_t (*keep)(const std::vector<StripExtent>& strips, std::size_t fileBytes);
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TiffCutTest : public testing::TestWithParam<CutCase> {};

// Cuts a file of the strip reader's layout at a point worked out from its real strip positions.
// Writing the shortened copy under another name lets the error text prove which file was refused.
TEST_P(TiffCutTest, DecoderLayoutCutShortIsRefused) {
  const CutCase& c = GetParam();
  TempDir dir;
  const std::string whole = dir.File("whole.tiff");
  Bytes bytes = test::RgbTiffBytes(c.picture, c.rowsPerStrip, c.gapBytes);
  test::WriteFileBytes(whole, bytes);
  ASSERT_TRUE(TakesStripReader(whole));
  ASSERT_EQ(LoadError(whole), "");
  ASSERT_TRUE(test::TiffFileIsComplete(whole));

  const std::size_t keep = c.keep(test::StripExtents(whole), bytes.size());
  // Guards the table's arithmetic: resize with a larger number would append zeros instead of
  // cutting, and a subtraction that went below zero would wrap to a huge size and be caught here
  // as well.
  ASSERT_LT(keep, bytes.size());
  bytes.resize(keep);
  const std::string cut = dir.File("cut.tiff");
  test::WriteFileBytes(cut, bytes);
  const std::size_t descriptorsBefore = OpenDescriptorCount();
  EXPECT_EQ(LoadError(cut), "Unable to open file '" + cut + "'");
  EXPECT_FALSE(test::TiffFileIsComplete(cut));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// Some cuts leave much of the picture intact. The gap case keeps its first two strips whole and
// loses the last one entirely. The split-into-rows case drops 2 * 9003 + 100 = 18106 of 45015
// pixel bytes, so two rows and part of a third remain. No such partial picture may be returned.
INSTANTIATE_TEST_SUITE_P(
    Cuts, TiffCutTest,
    testing::Values(
        // The directory and its values survive, not one pixel byte.
        CutCase{"BeforeThePixels", RgbImage::Noise(7, 6, 1), 2, 0,
                [](const std::vector<StripExtent>& s, std::size_t) { return std::size_t(s.front().offset); }},
        // The strip offsets survive, their byte counts do not.
        CutCase{"InsideTheValuesAfterTheDirectory", RgbImage::Noise(7, 6, 2), 2, 0,
                [](const std::vector<StripExtent>& s, std::size_t) { return std::size_t(s.front().offset - 6); }},
        CutCase{"InsideTheFirstStrip", RgbImage::Noise(7, 6, 3), 2, 0,
                [](const std::vector<StripExtent>& s, std::size_t) { return std::size_t(s.front().offset + 5); }},
        CutCase{"MiddleOfTheOnlyStrip", RgbImage::Noise(9, 7, 4), 0, 0,
                [](const std::vector<StripExtent>& s, std::size_t n) { return std::size_t(s[0].offset + n) / 2; }},
        CutCase{"OneByteShortOfTheEnd", RgbImage::Noise(7, 6, 5), 2, 0,
                [](const std::vector<StripExtent>&, std::size_t n) { return n - 1; }},
        CutCase{"InsideTheGapBeforeTheLastStrip", RgbImage::Noise(37, 11, 6), 4, 9,
                [](const std::vector<StripExtent>& s, std::size_t) { return std::size_t(s.back().offset - 4); }},
        // One strip that libtiff presents as one strip per row.
        CutCase{"MiddleOfOneStripSplitIntoRows", RgbImage::Noise(3001, 5, 7), 0, 0,
                [](const std::vector<StripExtent>&, std::size_t n) { return n - 3001 * 3 * 2 - 100; }},
        // One strip that libtiff presents as blocks of rows.
        CutCase{"OneByteShortOfOneStripSplitIntoBlocks", RgbImage::Noise(9, 1500, 8), 0, 0,
                [](const std::vector<StripExtent>&, std::size_t n) { return n - 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures the RGBA reader takes, each damaged in one strip.
struct StripDamageCase {
  const char* name;
  TiffLayout layout;
  // Changes the bytes of the intact file in place. The strip positions were measured on that same
  // file, so they hold until the function alters them.
  std::function<void(Bytes& bytes, const std::vector<StripExtent>& strips)> damage;
};

void PrintTo(const StripDamageCase& c, std::ostream* os) { *os << c.name; }

// Two bytes no zlib stream starts with: the strip cannot be inflated.
void GarbleStripStart(Bytes& bytes, const StripExtent& strip) {
  // zlib wants the low four bits of the first byte to be 8 and the first two bytes, read as one
  // number, to divide by 31. 0xFF ends in 15, and 65535 leaves a remainder of 1. Using at() makes
  // a strip position outside the file throw.
  bytes.at(strip.offset) = 0xFF;
  bytes.at(strip.offset + 1) = 0xFF;
}

class TiffStripDamageTest : public testing::TestWithParam<StripDamageCase> {};

TEST_P(TiffStripDamageTest, RgbaReaderPictureWithADamagedStripIsRefused) {
  const StripDamageCase& c = GetParam();
  TempDir dir;
  const RgbImage picture = RgbImage::Noise(7, 6, 9);
  const std::string whole = dir.File("whole.tiff");
  test::WriteRgbTiff(whole, picture, c.layout);
  // The layout must miss the strip reader, otherwise this test would only repeat the cut tests on
  // the other path.
  ASSERT_FALSE(TakesStripReader(whole));
  ASSERT_EQ(StorageBytes(test::LoadTiffFile(whole)), StorageBytes(test::MakeBitmap(picture)));
  ASSERT_TRUE(test::TiffFileIsComplete(whole));

  Bytes bytes = test::ReadFileBytes(whole);
  c.damage(bytes, test::StripExtents(whole));
  const std::string damaged = dir.File("damaged.tiff");
  test::WriteFileBytes(damaged, bytes);
  const std::size_t descriptorsBefore = OpenDescriptorCount();
  EXPECT_EQ(LoadError(damaged), "Unable to open file '" + damaged + "'");
  EXPECT_FALSE(test::TiffFileIsComplete(damaged));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// The picture is 7 x 6, so two rows a strip make three strips, numbered 0 to 2. Damaging a later
// strip matters because the rows before it decode well, and the load must still be refused as a
// whole.
INSTANTIATE_TEST_SUITE_P(
    Damage, TiffStripDamageTest,
    testing::Values(StripDamageCase{"DeflateFirstStripCorrupt",
                                    TiffLayout{.compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = 2},
                                    [](Bytes& b, const std::vector<StripExtent>& s) { GarbleStripStart(b, s.at(0)); }},
                    StripDamageCase{"DeflateLaterStripCorrupt",
                                    TiffLayout{.compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = 2},
                                    [](Bytes& b, const std::vector<StripExtent>& s) { GarbleStripStart(b, s.at(2)); }},
                    StripDamageCase{"LzwLaterStripPastTheEnd",
                                    TiffLayout{.compression = COMPRESSION_LZW, .rowsPerStrip = 2},
                                    [](Bytes& b, const std::vector<StripExtent>&) {
                                      // Points the second strip 64 bytes beyond the end, so not
                                      // one byte of it can be read.
                                      test::SetStripOffset(b, 1, static_cast<std::uint32_t>(b.size() + 64));
                                    }},
                    StripDamageCase{"BottomUpLastStripPartlyPastTheEnd",
                                    TiffLayout{.orientation = 4, .rowsPerStrip = 4},
                                    [](Bytes& b, const std::vector<StripExtent>&) {
                                      // Four rows a strip leave two rows, 42 bytes, for the second
                                      // strip. Three bytes before the end, only 3 of the 42 can be
                                      // read.
                                      test::SetStripOffset(b, 1, static_cast<std::uint32_t>(b.size() - 3));
                                    }},
                    StripDamageCase{"SeparatePlanesBluePlanePartlyPastTheEnd", TiffLayout{.separatePlanes = true},
                                    [](Bytes& b, const std::vector<StripExtent>&) {
                                      // With one strip to a plane, strip 2 is the blue plane. Its
                                      // 42 bytes begin at the last byte of the file, so red and
                                      // green are whole and blue has a single byte.
                                      test::SetStripOffset(b, 2, static_cast<std::uint32_t>(b.size() - 1));
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing path must answer false rather than throw. The last file has sound pixels and only its
// BigTIFF container rules it out, which matches the loader's refusal of the same kind of file
// further down.
TEST(TiffIsCompleteTest, FilesThatAreNoPictureAreNotComplete) {
  TempDir dir;
  EXPECT_FALSE(test::TiffFileIsComplete(dir.File("missing.tiff")));
  test::WriteFileText(dir.File("text.tiff"), "Not a picture at all.\n");
  EXPECT_FALSE(test::TiffFileIsComplete(dir.File("text.tiff")));
  test::WriteFileBytes(dir.File("zero-width.tiff"), test::RgbTiffDirectoryBytes(0, 5));
  EXPECT_FALSE(test::TiffFileIsComplete(dir.File("zero-width.tiff")));
  const RgbImage picture = RgbImage::RedOnBlue(7, 5);
  test::WriteTiff(dir.File("big.tiff"), TiffSamples{.width = 7,
                                                    .height = 5,
                                                    .samplesPerPixel = 3,
                                                    .photometric = PHOTOMETRIC_RGB,
                                                    .bigTiff = true,
                                                    .rows = picture.rgb});
  EXPECT_FALSE(test::TiffFileIsComplete(dir.File("big.tiff")));
}

// ---------------------------------------------------------------------------
// Refusals: the exact text, nothing printed, no descriptor left open.

struct RefusalCase {
  const char* name;
  std::function<void(const std::string&)> write;  // nothing is written for a missing path
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TiffRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(TiffRefusalTest, RaisesUnableToOpenSilentlyAndClosesTheFile) {
  TempDir dir;
  const std::string path = dir.File("in.tiff");
  GetParam().write(path);
  // Counted before the capture starts and again after it ends, because capturing standard error
  // uses descriptors of its own.
  const std::size_t descriptorsBefore = OpenDescriptorCount();
  testing::internal::CaptureStderr();
  // Stays empty if the load returns a picture, so the comparison with the expected text fails then
  // too.
  std::string message;
  try {
    test::LoadTiffFile(path);
  } catch (const TiffLoadError& error) {
    message = error.what();
  }
  // Ends the capture and must run before the checks, so that their own failure output goes to the
  // real standard error. Googletest allows one such capture at a time.
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "Unable to open file '" + path + "'");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

void WriteBytes(const std::string& path, std::vector<std::uint8_t> bytes) { test::WriteFileBytes(path, bytes); }

// The directory and a few bytes of the first strip survive.
std::vector<std::uint8_t> CutInsideFirstStrip(const RgbImage& picture, int rowsPerStrip) {
  std::vector<std::uint8_t> bytes = test::RgbTiffBytes(picture, rowsPerStrip);
  // The pixels are the last thing in the file. For 7 x 6 that is 126 bytes, so taking off 126 and
  // adding 5 back leaves the first five pixel bytes.
  bytes.resize(bytes.size() - picture.rgb.size() + 5);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffRefusalTest,
    testing::Values(
        RefusalCase{"MissingPath", [](const std::string&) {}},
        RefusalCase{"EmptyFile", [](const std::string& path) { test::WriteFileText(path, ""); }},
        RefusalCase{"TextFile", [](const std::string& path) { test::WriteFileText(path, "Not a picture at all.\n"); }},
        RefusalCase{"BigTiff",
                    [](const std::string& path) {
                      const RgbImage picture = RgbImage::RedOnBlue(7, 5);
                      test::WriteTiff(path, TiffSamples{.width = 7,
                                                        .height = 5,
                                                        .samplesPerPixel = 3,
                                                        .photometric = PHOTOMETRIC_RGB,
                                                        .bigTiff = true,
                                                        .rows = picture.rgb});
                    }},
        RefusalCase{"TwelveBitSamples",
                    [](const std::string& path) {
                      // A row has 6 * 3 samples of 12 bits, 216 bits or 27 bytes, hence 2 * 27
                      // bytes for two rows. The data has its full length, so the sample size is
                      // the only ground for refusal.
                      test::WriteTiff(path, TiffSamples{.width = 6,
                                                        .height = 2,
                                                        .bitsPerSample = 12,
                                                        .samplesPerPixel = 3,
                                                        .photometric = PHOTOMETRIC_RGB,
                                                        .rows = std::vector<std::uint8_t>(2 * 27, 0x5A)});
                    }},
        RefusalCase{"NoImageWidth",
                    [](const std::string& path) { WriteBytes(path, test::RgbTiffDirectoryBytes(std::nullopt, 5)); }},
        RefusalCase{"NoImageLength",
                    [](const std::string& path) { WriteBytes(path, test::RgbTiffDirectoryBytes(5, std::nullopt)); }},
        RefusalCase{"ZeroImageWidth",
                    [](const std::string& path) { WriteBytes(path, test::RgbTiffDirectoryBytes(0, 5)); }},
        RefusalCase{"ZeroImageLength",
                    [](const std::string& path) { WriteBytes(path, test::RgbTiffDirectoryBytes(5, 0)); }},
        // Nothing at all can be read: the reader delivers no pixel.
        RefusalCase{
            "FirstOfSeveralStripsCutShort",
            [](const std::string& path) { WriteBytes(path, CutInsideFirstStrip(RgbImage::Noise(7, 6, 1), 2)); }},
        RefusalCase{
            "OnlyStripCutShort",
            [](const std::string& path) { WriteBytes(path, CutInsideFirstStrip(RgbImage::Noise(7, 6, 1), 0)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pictures no memory holds are refused before anything is allocated: the load
// runs in a child whose address space may grow by 256 MiB only. Some such
// directories libtiff itself refuses to open.

struct HugeCase {
  const char* name;
  // Unsigned 32-bit like the TIFF field itself, so that sizes a signed number cannot hold can be
  // written to the directory.
  std::uint32_t width;
  std::uint32_t height;
  // Selects the expected text: the open error when libtiff turns the directory down, the buffer
  // error when the file opens and the loader finds the picture too large.
  bool libtiffRefuses;
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

class TiffHugeTest : public testing::TestWithParam<HugeCase> {};

// RLIMIT_AS caps the whole address space and not its growth, so the present size is read and added
// first. Call it only in a process about to end: the hard limit is lowered too, and an ordinary
// process cannot raise that again.
void LimitAddressSpaceGrowth(rlim_t extraBytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t current = 0;
  // The kernel gives the size in units of 1024 bytes. For "VmSize: 20000 kB", substr(7) drops the
  // label, stoull skips the blanks and stops at the unit, and 20000 * 1024 = 20480000 plus 256 MiB
  // gives a limit of 288915456.
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) current = std::stoull(line.substr(7)) * 1024;
  const rlimit limit{current + extraBytes, current + extraBytes};
  setrlimit(RLIMIT_AS, &limit);
}

TEST_P(TiffHugeTest, IsRefusedWithoutTheMemory) {
  TempDir dir;
  const std::string path = dir.File("huge.tiff");
  // Only a directory is written. A loader that allocated before judging the size would run into
  // the limit and not reach the expected text.
  test::WriteFileBytes(path, test::RgbTiffDirectoryBytes(GetParam().width, GetParam().height));
  const std::string expected =
      GetParam().libtiffRefuses ? "Unable to open file '" + path + "'" : "Unable to create TBitmap buffer";
  // The child reports through its exit code: 0 for the expected text, 1 for another text, 2 if the
  // load returned without an exception. _Exit ends it at once, without running exit handlers or
  // static destructors copied from the parent.
  EXPECT_EXIT(
      {
        LimitAddressSpaceGrowth(rlim_t{256} << 20);
        int code = 2;
        try {
          test::LoadTiffFile(path);
        } catch (const TiffLoadError& error) {
          code = error.what() == expected ? 0 : 1;
        }
        std::_Exit(code);
      },
      testing::ExitedWithCode(0), "");
}

// The sizes also probe the arithmetic: a million squared is 10^12 pixels, too many for 32 bits,
// and 0x80000000 is one more than the largest signed 32-bit number. The two cases beyond the
// signed range on one side differ in text because libtiff opens the wide one and refuses the tall
// one.
INSTANTIATE_TEST_SUITE_P(Sizes, TiffHugeTest,
                         testing::Values(HugeCase{"FourTerabytes", 1000000, 1000000, false},
                                         // 6.4 GB fits this machine's memory but no camera's picture.
                                         HugeCase{"BeyondOneGigapixel", 40000, 40000, false},
                                         HugeCase{"WidthBeyondSignedRange", 0x80000000u, 1, false},
                                         HugeCase{"HeightBeyondSignedRange", 1, 0x80000000u, true},
                                         HugeCase{"LargestClassicDimensions", 0xFFFFFFFFu, 0xFFFFFFFFu, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct SwapCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  // The storage handed over, four bytes a pixel. It may hold more pixels than the sizes claim,
  // which is how the cases without a valid size show that nothing was touched.
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> expected;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapRedBlueTest : public testing::TestWithParam<SwapCase> {};

TEST_P(SwapRedBlueTest, ExchangesTheFirstAndThirdByteOfEveryPixel) {
  // A copy, because the swap works in place and the parameter is constant. The whole buffer is
  // compared afterwards, so a write beyond the claimed pixels shows as well.
  SwapCase c = GetParam();
  SwapRedBlue(c.width, c.height, c.pixels.empty() ? nullptr : c.pixels.data());
  EXPECT_EQ(c.pixels, c.expected);
}

SwapCase ManyPixels() {
  // 3 x 7 pixels whose bytes are all different, so a skipped or doubled pixel shows.
  SwapCase c{"OddCountOfPixels", 3, 7, {}, {}};
  for (int i = 0; i < 21; ++i) {
    // Byte k of pixel i; the highest value is 20 * 4 + 3 = 83, so nothing wraps. Pixel 1 is 4 5 6
    // 7 and must become 6 5 4 7, with its second and fourth bytes unmoved.
    const auto b = [i](int k) { return static_cast<std::uint8_t>(i * 4 + k); };
    c.pixels.insert(c.pixels.end(), {b(0), b(1), b(2), b(3)});
    c.expected.insert(c.expected.end(), {b(2), b(1), b(0), b(3)});
  }
  return c;
}

// The case with both sizes at -1 is there because their product is 1: code that looked only at the
// pixel count would swap one pixel. With -1 x 2 the product is -2, which would become an enormous
// count if taken as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Pixels, SwapRedBlueTest,
    testing::Values(SwapCase{"OnePixel", 1, 1, {0x44, 0x33, 0x22, 0x11}, {0x22, 0x33, 0x44, 0x11}}, ManyPixels(),
                    // No pixels to swap: the two pixels of storage handed over stay as they are.
                    SwapCase{"ZeroWidth", 0, 5, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
                    SwapCase{"ZeroHeight", 2, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
                    SwapCase{"NegativeWidth", -1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
                    SwapCase{"NegativeSizes", -1, -1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
