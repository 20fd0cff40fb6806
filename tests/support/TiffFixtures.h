// Pictures made at test time: small RGB pictures described top row first, the
// same picture as an in-memory Bitmap, and as a TIFF file written with libtiff.
#pragma once

#include <cstdint>
#include <optional>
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
  int orientation = 1;   // ORIENTATION_TOPLEFT; 4 is bottom-left (rows stored bottom-up)
  int compression = 1;   // COMPRESSION_NONE
  int rowsPerStrip = 0;  // 0: the whole picture in one strip
  bool separatePlanes = false;
};

// 8-bit RGB TIFF; throws std::runtime_error when libtiff refuses.
void WriteRgbTiff(const std::string& path, const RgbImage& image, const TiffLayout& layout = {});

// Each picture becomes one page (directory), in order.
void WriteRgbTiffPages(const std::string& path, const std::vector<RgbImage>& pages);

// A TIFF described field by field, for what WriteRgbTiff does not make: grey,
// palette, other sample depths, extra samples, BigTIFF.
struct TiffSamples {
  int width = 0;
  int height = 0;
  int bitsPerSample = 8;
  int samplesPerPixel = 1;
  int photometric = 1;   // PHOTOMETRIC_MINISBLACK
  int extraSample = -1;  // EXTRASAMPLE_* of the last sample; -1: none
  int rowsPerStrip = 0;  // 0: the whole picture in one strip
  int tileSize = 0;      // > 0: square tiles of this side (a multiple of 16), not strips
  bool bigTiff = false;
  // Palette pictures: 2^bitsPerSample red values, then green, then blue.
  std::vector<std::uint16_t> colormap = {};
  // Packed rows, top row first, each ceil(width * samplesPerPixel *
  // bitsPerSample / 8) bytes; 16-bit samples in the machine's byte order.
  std::vector<std::uint8_t> rows = {};
};

// Throws std::runtime_error when libtiff refuses.
void WriteTiff(const std::string& path, const TiffSamples& picture);

// Classic little-endian TIFFs built byte by byte with the directory ahead of
// the pixel data, so that cutting the bytes short damages strips but leaves
// the directory readable.
//
// The same uncompressed 8-bit RGB picture as WriteRgbTiff makes (orientation
// absent); rowsPerStrip 0 puts the whole picture in one strip. The pixel bytes
// come last, strip after strip, with `gapBytes` filler bytes before each strip
// after the first (strips that do not adjoin in the file).
std::vector<std::uint8_t> RgbTiffBytes(const RgbImage& image, int rowsPerStrip = 0, int gapBytes = 0);
// What the strips of RgbTiffDirectoryBytes claim, against the pixel bytes
// the file holds. Strip offsets run on as if every strip were there, so that
// all strips but the first can lie past the end of the file (those beyond
// 4 GiB all stop just short of it).
struct StripClaim {
  std::uint32_t rowsPerStrip = 0;   // 0: the whole picture in one strip
  std::uint32_t bytesPerStrip = 3;  // each strip's byte count
  std::uint32_t presentBytes = 3;   // pixel bytes in the file, after the directory
};
// A directory claiming an 8-bit RGB picture of this size, with a tag left
// out where its value is absent, followed by only the pixel bytes `strips`
// says are present: missing, zero or huge dimensions in a tiny file, and
// strips that claim more bytes than the file has.
std::vector<std::uint8_t> RgbTiffDirectoryBytes(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                                const StripClaim& strips = {});

// Where the strips (or tiles) of a TIFF's first image lie, as its directory
// says and without libtiff's splitting of one large uncompressed strip.
struct StripExtent {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};
std::vector<StripExtent> StripExtents(const std::string& path);

// Rewrites, in the bytes of a classic little-endian TIFF, where strip `strip`
// of the first image starts (a strip moved past the end of the file, or
// partly so). Throws std::runtime_error when the directory has no such strip.
void SetStripOffset(std::vector<std::uint8_t>& tiffBytes, std::uint32_t strip, std::uint32_t offset);

}  // namespace ulvenar::test
