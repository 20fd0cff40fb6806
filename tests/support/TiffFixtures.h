// Pictures made at test time: small RGB pictures described top row first, the
// same picture as an in-memory Bitmap, and as a TIFF file written with libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"

namespace ulvenar::test {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // red, green, blue per pixel, top row first

  static RgbImage Filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // Red everywhere except a blue right half and a blue bottom row: odd sizes
  // and this asymmetry show flips, mirrors and channel swaps.
  static RgbImage RedOnBlue(int width, int height);
  // Deterministic noise, for pictures that compress badly.
  static RgbImage Noise(int width, int height, std::uint32_t seed);

  void Set(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// The bitmap the loader would give for this picture (alpha 255).
Bitmap MakeBitmap(const RgbImage& image);

struct TiffLayout {
  int orientation = 1;       // ORIENTATION_TOPLEFT; 4 is bottom-left (rows stored bottom-up)
  int compression = 1;       // COMPRESSION_NONE
  int rowsPerStrip = 0;      // 0: the whole picture in one strip
  bool separatePlanes = false;
};

// 8-bit RGB TIFF; throws std::runtime_error when libtiff refuses.
void WriteRgbTiff(const std::string& path, const RgbImage& image, const TiffLayout& layout = {});

}  // namespace ulvenar::test
