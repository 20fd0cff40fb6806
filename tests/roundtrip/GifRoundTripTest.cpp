/*
 * Checks the GIF writer with two decoders that must agree, Qt's reader and the tests' own parser.
 * Each case's picture is written as a TIFF, converted by SaveTiffAsGif, and the one resulting file
 * is decoded both ways and compared pixel by pixel. Where the picture's colours fit the table, the
 * pixels are also held against the source, which catches a wrong colour that both decoders would
 * report alike.
 */
#include <gtest/gtest.h>
#include <QImage>
#include <QImageReader>

#include <string>

#include "../imaging/GifTestDecoding.h"
#include "GifWriter.h"
#include "TestFiles.h"
#include "TiffFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

struct RoundTripCase {
  const char* name;
  test::RgbImage image;
  bool lossless;  // at most 256 colours in distinct cells: the pixels themselves come back
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class GifQtRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Qt's reader sees the colours that the file's table gives our index stream.
TEST_P(GifQtRoundTripTest, QtDecodesTheColoursOfOurIndices) {
  const RoundTripCase& c = GetParam();
  test::TempDir dir;
  test::WriteRgbTiff(dir.File("in.tiff"), c.image);
  ASSERT_TRUE(test::WriteFromTiffFile(
      dir.File("in.tiff"), dir.File("out.gif"),
      [](int fd, const std::string& name, ByteSink& out) { return SaveTiffAsGif(fd, name, out); }));
  const test::GifFile gif = test::ParseGif(test::ReadFileBytes(dir.File("out.gif")));
  // The pixel loop takes gif.At as its reference, so a file that the parser rejects has to end the
  // test here.
  ASSERT_EQ(gif.error, "");

  QImageReader reader(QString::fromStdString(dir.File("out.gif")));
  ASSERT_EQ(reader.format(), "gif");
  const QImage decoded = reader.read();
  ASSERT_FALSE(decoded.isNull()) << reader.errorString().toStdString();
  ASSERT_EQ(decoded.width(), c.image.width);
  ASSERT_EQ(decoded.height(), c.image.height);
  for (int y = 0; y < c.image.height; ++y) {
    for (int x = 0; x < c.image.width; ++x) {
      const QRgb pixel = decoded.pixel(x, y);
      const Rgb fromQt{static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
                       static_cast<std::uint8_t>(qBlue(pixel))};
      ASSERT_EQ(fromQt, gif.At(x, y)) << "at " << x << "," << y;
      // A GIF table holds at most 256 colours, while the 61 by 43 noise has 2623 pixels that may
      // each differ, so for that case only the two decoders' agreement is required.
      if (c.lossless) {
        const std::uint8_t* original = c.image.At(x, y);
        ASSERT_EQ(fromQt, (Rgb{original[0], original[1], original[2]})) << "at " << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GifQtRoundTripTest,
                         ::testing::Values(RoundTripCase{"red_on_blue", test::RgbImage::RedOnBlue(7, 5), true},
                                           RoundTripCase{"noise", test::RgbImage::Noise(61, 43, 21), false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
