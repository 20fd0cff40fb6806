/*
 * Brings decoder references, program outputs and generated scenes to one form, RGB888 with the top
 * row first, so that tests can compare them sample by sample. References come from running dcraw
 * on a copy of the raw file and reading its TIFF through libtiff; outputs ending in .tiff take the
 * same reader, the others Qt's. The format and bit depth checks read the file's bytes instead and
 * ignore its name. Pixels are handled row by row throughout, because QImage pads each row to a
 * multiple of four bytes.
 */
#include "Pictures.h"

#include <gtest/gtest.h>

#include <tiffio.h>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "ReferenceTools.h"
#include "TestFiles.h"

namespace ulvenar::e2e {
namespace {

// unique_ptr does not call its deleter for null, so a failed TIFFOpen never reaches TIFFClose.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff's own RGBA reader, asked for the top row first, and nothing of the
// program's loader: a flip or a channel swap there must not reach the
// reference picture too, where it would cancel out.
QImage ReadTiff(const std::string& path) {
  const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) return {};
  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0)
    return {};
  // One 32-bit word per pixel: 5472 x 3648 takes 19,961,856 words, about 80 MB. The cast makes the
  // product a size_t before it could wrap.
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) return {};
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB888);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* abgr = raster.data() + static_cast<std::size_t>(y) * width;
    uchar* rgb = image.scanLine(static_cast<int>(y));
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red sits in the lowest byte of the packed word: 0xFF332211 gives 0x11, 0x22, 0x33. Alpha
      // is dropped.
      rgb[3 * x + 0] = static_cast<uchar>(TIFFGetR(abgr[x]));
      rgb[3 * x + 1] = static_cast<uchar>(TIFFGetG(abgr[x]));
      rgb[3 * x + 2] = static_cast<uchar>(TIFFGetB(abgr[x]));
    }
  }
  return image;
}

}  // namespace

QImage DecodeWithBundledDecoder(const std::string& raw, const std::string& workFolder) {
  namespace fs = std::filesystem;
  // dcraw writes its output beside its input, so it works on a copy and the raw file's own folder
  // gains nothing: reference-IMG_0001.CR2 leaves reference-IMG_0001.tiff in the work folder.
  const fs::path copy = fs::path(workFolder) / ("reference-" + fs::path(raw).filename().string());
  fs::copy_file(raw, copy, fs::copy_options::overwrite_existing);
  QProcess decoder;
  decoder.start(QStringLiteral(ULVENAR_BIN_DIR "/dcraw"), {QStringLiteral("-T"), QString::fromStdString(copy)});
  // waitForFinished is false both when dcraw cannot start and when it runs past two minutes. The
  // exit code means something only after a normal exit, so that is tested first.
  if (!decoder.waitForFinished(120000) || decoder.exitStatus() != QProcess::NormalExit || decoder.exitCode() != 0) {
    ADD_FAILURE() << "the bundled decoder failed on " << copy;
    return {};
  }
  fs::path tiff = copy;
  tiff.replace_extension(".tiff");
  QImage picture = ReadTiff(tiff.string());
  EXPECT_FALSE(picture.isNull()) << "the decoder left no readable " << tiff;
  return picture;
}

QImage ReadOutput(const std::string& path) {
  if (QFileInfo(QString::fromStdString(path)).suffix() == QLatin1String("tiff")) return ReadTiff(path);
  QImageReader reader(QString::fromStdString(path));
  // An orientation tag must not turn the picture, since the comparisons need the pixels as stored.
  reader.setAutoTransform(false);
  const QImage image = reader.read();
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB888);
}

std::string ContentFormat(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
  const auto startsWith = [&bytes](std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (startsWith({0xFF, 0xD8, 0xFF})) return "jpeg";
  if (startsWith({'G', 'I', 'F', '8'})) return "gif";
  if (startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "png";
  if (startsWith({'B', 'M'})) return "bmp";
  // TIFF comes in two byte orders, and the 42 after the letters is stored in the order they name.
  if (startsWith({'I', 'I', 42, 0}) || startsWith({'M', 'M', 0, 42})) return "tiff";
  return "";
}

int BmpBitsPerPixel(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
  // The bit count is a little-endian 16-bit field at offset 28, so 30 bytes must be there: 0x18,
  // 0x00 reads as 24. Zero means not a BMP.
  if (bytes.size() < 30 || bytes[0] != 'B' || bytes[1] != 'M') return 0;
  return bytes[28] | (bytes[29] << 8);
}

QImage ToImage(const test::RgbImage& scene) {
  QImage image(scene.width, scene.height, QImage::Format_RGB888);
  for (int y = 0; y < scene.height; ++y)
    std::copy_n(scene.At(0, y), static_cast<std::size_t>(scene.width) * 3, image.scanLine(y));
  return image;
}

namespace {

// The picture's samples as the reference tools compare them.
test::RgbPixels Samples(const QImage& image) {
  // Expects three bytes per pixel, as RGB888 has, and leaves the row padding out: at width 97 a
  // row holds 291 bytes of samples but takes 292.
  test::RgbPixels pixels{image.width(), image.height(), {}};
  for (int y = 0; y < image.height(); ++y)
    pixels.rgb.insert(pixels.rgb.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 3);
  return pixels;
}

}  // namespace

double MeanDifference(const QImage& a, const QImage& b) { return test::MeanDifference(Samples(a), Samples(b)); }

int LargestDifference(const QImage& a, const QImage& b) {
  // Null or differently sized pictures count as the largest possible difference, so a failed read
  // never passes for a match, not even two of them.
  if (a.size() != b.size() || a.isNull()) return 255;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    for (int i = 0; i < a.width() * 3; ++i) largest = std::max(largest, std::abs(p[i] - q[i]));
  }
  return largest;
}

double BlockCorrelation(const QImage& a, const QImage& b, int columns, int rows) {
  return test::BlockCorrelation(Samples(a), Samples(b), columns, rows);
}

}  // namespace ulvenar::e2e
