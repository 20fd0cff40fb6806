#include "TiffFixtures.h"

#include <tiffio.h>

#include <cstring>
#include <stdexcept>

namespace ulvenar::test {

RgbImage RgbImage::Filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  RgbImage image{width, height, {}};
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.Set(x, y, red, green, blue);
  return image;
}

RgbImage RgbImage::RedOnBlue(int width, int height) {
  RgbImage image = Filled(width, height, 255, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x >= (width + 1) / 2 || y == height - 1) image.Set(x, y, 0, 0, 255);
  return image;
}

RgbImage RgbImage::Noise(int width, int height, std::uint32_t seed) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  std::uint32_t state = seed ? seed : 1;
  for (auto& byte : image.rgb) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

void RgbImage::Set(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  p[0] = red;
  p[1] = green;
  p[2] = blue;
}

Bitmap MakeBitmap(const RgbImage& image) {
  auto bitmap = Bitmap::Allocate(image.width, image.height);
  if (!bitmap) throw std::runtime_error("cannot allocate test bitmap");
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = bitmap->Row(y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      row[x * 4 + 0] = p[2];
      row[x * 4 + 1] = p[1];
      row[x * 4 + 2] = p[0];
      row[x * 4 + 3] = 255;
    }
  }
  return std::move(*bitmap);
}

void WriteRgbTiff(const std::string& path, const RgbImage& image, const TiffLayout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("cannot create " + path);
  const int rowsPerStrip = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : image.height;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  // Bottom-left orientation stores the bottom row first.
  const bool bottomUp = layout.orientation == ORIENTATION_BOTLEFT;
  bool ok = true;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(image.width) * 3);
  const int planes = layout.separatePlanes ? 3 : 1;
  for (int plane = 0; plane < planes && ok; ++plane) {
    for (int fileRow = 0; fileRow < image.height && ok; ++fileRow) {
      const int y = bottomUp ? image.height - 1 - fileRow : fileRow;
      if (layout.separatePlanes) {
        for (int x = 0; x < image.width; ++x) line[x] = image.At(x, y)[plane];
      } else {
        std::memcpy(line.data(), image.At(0, y), line.size());
      }
      ok = TIFFWriteScanline(tiff, line.data(), static_cast<std::uint32_t>(fileRow),
                             static_cast<std::uint16_t>(plane)) == 1;
    }
  }
  TIFFClose(tiff);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace ulvenar::test
