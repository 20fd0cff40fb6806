/*
 * Converts generated pictures to PNG and JPEG through a temporary TIFF and reads the results back
 * with Qt. PNG is lossless, so each row must match the source byte for byte; JPEG is not, so only
 * points inside the flat colour areas are compared, with a tolerance.
 */
#include <gtest/gtest.h>
#include <QImage>

#include <algorithm>
#include <string>

#include "JpegWriter.h"
#include "PngWriter.h"
#include "TestFiles.h"
#include "TiffFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::RgbImage;

// Red on blue with a green block in the top-left corner, so flips, mirrors and
// channel swaps all show.
RgbImage ThreeColourPicture(int width, int height) {
  // Integer division sets the green block's size: 45 by 31 gives columns 0 to 10 and rows 0 to 9.
  RgbImage image = RgbImage::RedOnBlue(width, height);
  for (int y = 0; y < height / 3; ++y)
    for (int x = 0; x < width / 4; ++x) image.Set(x, y, 0, 255, 0);
  return image;
}

// Three bytes per pixel in red, green, blue order let callers compare scan lines with the source
// directly. A null image is passed on for the caller to assert on.
QImage ReadWithQt(const std::string& path) {
  QImage image(QString::fromStdString(path));
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB888);
}

TEST(JpegPngRoundTripTest, QtReadsOurPngPixelForPixel) {
  test::TempDir dir;
  for (const RgbImage& image : {ThreeColourPicture(37, 23), RgbImage::Noise(301, 233, 3)}) {
    test::WriteRgbTiff(dir.File("in.tiff"), image);
    ASSERT_TRUE(test::WriteFromTiffFile(
        dir.File("in.tiff"), dir.File("out.png"),
        [](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsPng(fd, name, out); }));
    const QImage decoded = ReadWithQt(dir.File("out.png"));
    ASSERT_FALSE(decoded.isNull());
    ASSERT_EQ(decoded.width(), image.width);
    ASSERT_EQ(decoded.height(), image.height);
    // Loaded afresh because ReadWithQt's conversion to RGB888 would already have dropped an alpha
    // channel.
    EXPECT_FALSE(QImage(QString::fromStdString(dir.File("out.png"))).hasAlphaChannel());
    for (int y = 0; y < image.height; ++y) {
      const auto* row = decoded.constScanLine(y);
      // Compares width * 3 bytes, not the whole scan line, which Qt pads to a multiple of four: 37
      // pixels take 111 bytes of 112.
      ASSERT_TRUE(std::equal(row, row + image.width * 3, image.At(0, y))) << "row " << y;
    }
  }
}

TEST(JpegPngRoundTripTest, QtReadsOurJpegWithTheColoursInPlace) {
  test::TempDir dir;
  const RgbImage image = ThreeColourPicture(45, 31);
  test::WriteRgbTiff(dir.File("in.tiff"), image);
  ASSERT_TRUE(test::WriteFromTiffFile(
      dir.File("in.tiff"), dir.File("out.jpg"),
      [](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsJpeg(fd, name, 100, out); }));
  const QImage decoded = ReadWithQt(dir.File("out.jpg"));
  ASSERT_FALSE(decoded.isNull());
  ASSERT_EQ(decoded.width(), image.width);
  ASSERT_EQ(decoded.height(), image.height);
  // Sample the middle of each area: green top-left, red left, blue right.
  struct Probe {
    int x, y;
  };
  for (const Probe p : {Probe{4, 3}, Probe{8, 20}, Probe{36, 15}, Probe{30, 4}}) {
    const std::uint8_t* want = image.At(p.x, p.y);
    const auto* got = decoded.constScanLine(p.y) + p.x * 3;
    // A channel may be off by up to 12, so 243 passes for 255, while swapped channels differ by
    // far more.
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 12) << p.x << "," << p.y << " channel " << ch;
  }
}

}  // namespace
}  // namespace ulvenar
