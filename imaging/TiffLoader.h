// Loads the first image of a classic TIFF into an upright 32-bit bitmap
// (blue, green, red, alpha; rows bottom-up). Pictures in the raw decoder's own
// layout are read strip by strip straight into the bitmap; every other TIFF,
// and a decoder-layout file with a damaged strip, goes through libtiff's RGBA
// reader. Either way the pixels are written into the bitmap's storage itself:
// no second raster exists, and the file is read with plain reads (no memory
// mapping).
//
// LoadTiffBitmap throws TiffLoadError with one of two texts:
//   "Unable to open file '<path>'"    the file cannot be opened, is not a classic
//                                     TIFF (BigTIFF included), has no or zero
//                                     dimensions, or its pixels cannot be read
//                                     as RGBA at all;
//   "Unable to create TBitmap buffer" the pixel storage would not fit in
//                                     memory; refused before it is allocated.
// A strip that cannot be read after the first leaves unspecified rows and no
// error. The TIFF handle is closed on every path, so the file can be deleted
// at once.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Bitmap.h"

namespace ulvenar {

class TiffLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Drops every libtiff error and warning message. Called once at start-up;
// LoadTiffBitmap also makes sure it has happened.
void SilenceTiffMessages();

Bitmap LoadTiffBitmap(const std::string& path);

// Exchanges byte 0 and byte 2 of each of width*height 4-byte pixels, in place.
// A zero or negative dimension touches no memory.
void SwapRedBlue(std::int32_t width, std::int32_t height, std::uint8_t* pixels);

}  // namespace ulvenar
