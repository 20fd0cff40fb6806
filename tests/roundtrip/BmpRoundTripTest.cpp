// Our BMP files read back by Qt's BMP reader, an independent decoder.
#include <gtest/gtest.h>
#include <QImage>

#include <string>

#include "BmpWriter.h"
#include "ReferencePalettes.h"
#include "TestFiles.h"
#include "TiffFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

struct DepthCase {
  const char* name;
  int bits;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class BmpRoundTripTest : public ::testing::TestWithParam<DepthCase> {};

// Odd size, no symmetry, every colour different: flips, mirrors, channel
// swaps and padding mistakes all show.
test::RgbImage Picture() {
  test::RgbImage image = test::RgbImage::Noise(13, 7, 21);
  image.Set(0, 0, 255, 0, 0);
  image.Set(12, 6, 0, 0, 255);
  image.Set(12, 0, 255, 255, 255);
  // Rows 3 and 4 hold the 8-bit table's twenty in-between greys, each of
  // which must come back as itself.
  const std::uint8_t greys[20] = {10,  20,  31,  41,  61,  71,  82,  92,  112, 122,
                                  133, 143, 163, 173, 184, 194, 214, 224, 235, 245};
  for (int i = 0; i < 20; ++i) image.Set(i % 13, 3 + i / 13, greys[i], greys[i], greys[i]);
  return image;
}

TEST_P(BmpRoundTripTest, QtReadsThePixelsWeMeant) {
  const int bits = GetParam().bits;
  const test::RgbImage image = Picture();
  test::TempDir dir;
  test::WriteRgbTiff(dir.File("in.tiff"), image);
  ASSERT_TRUE(test::WriteFromTiffFile(
      dir.File("in.tiff"), dir.File("out.bmp"),
      [bits](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsBmp(fd, name, bits, out); }));
  const QImage decoded(QString::fromStdString(dir.File("out.bmp")), "BMP");
  ASSERT_FALSE(decoded.isNull());
  ASSERT_EQ(decoded.width(), image.width);
  ASSERT_EQ(decoded.height(), image.height);
  // The tables and the nearest entry come from the tests' own reference, not the writer's.
  const std::vector<Rgb> halftone = test::ReferenceHalftone();
  const std::vector<Rgb> sixteen = test::ReferenceSixteenColours();
  const std::vector<Rgb>* table = bits == 8 ? &halftone : bits == 4 ? &sixteen : nullptr;
  if (table != nullptr) {
    // Qt keeps the file's colour table, so the indices themselves can be compared.
    ASSERT_EQ(decoded.format(), QImage::Format_Indexed8);
    ASSERT_EQ(decoded.colorCount(), static_cast<int>(table->size()));
  }
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      Rgb expected{p[0], p[1], p[2]};
      if (table != nullptr) {
        const int index = test::ReferenceNearestEntry(*table, p[0], p[1], p[2]);
        EXPECT_EQ(decoded.pixelIndex(x, y), index) << "x " << x << " y " << y;
        expected = (*table)[index];
      }
      const QRgb pixel = decoded.pixel(x, y);
      EXPECT_EQ((Rgb{static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
                     static_cast<std::uint8_t>(qBlue(pixel))}),
                expected)
          << "x " << x << " y " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpRoundTripTest,
                         ::testing::Values(DepthCase{"bits32", 32}, DepthCase{"bits24", 24}, DepthCase{"bits8", 8},
                                           DepthCase{"bits4", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
