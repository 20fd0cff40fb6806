// Loads the first image of a classic TIFF into an upright 32-bit bitmap
// (blue, green, red, alpha; rows bottom-up). Pictures in the raw decoder's own
// layout are read strip by strip straight into the bitmap; every other TIFF
// goes through libtiff's RGBA reader. Either way the pixels are written into
// the bitmap's storage itself: no second raster exists, and the file is read
// with plain reads (no memory mapping).
//
// The TIFF is read through a descriptor the caller holds (the writer program
// is handed its TIFF open, and opens nothing itself); it is read from its
// start whatever its offset, and left open. `name` stands for the file in
// the texts below.
//
// LoadTiffBitmap throws TiffLoadError with one of two texts:
//   "Unable to open file '<name>'"    the file cannot be read, is not a classic
//                                     TIFF (BigTIFF included), has no or zero
//                                     dimensions, its pixels cannot be read as
//                                     RGBA at all, or any strip or tile cannot
//                                     be read in full or decoded (a file cut
//                                     short, a corrupt compressed strip);
//   "Unable to create TBitmap buffer" the pixel storage would not fit in
//                                     memory; refused before it is allocated.
// A picture is returned only when every one of its pixels came from the file.
// The library's handle is closed on every path; the descriptor stays the caller's.
//
// TiffIsComplete says, without throwing, whether the file is a picture
// LoadTiffBitmap would read in full, for callers that copy the file rather
// than load it. For the decoder's layout it reads no pixels: every strip must
// lie inside the file and hold all its rows. Any other layout is loaded once.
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

Bitmap LoadTiffBitmap(int fd, const std::string& name);

bool TiffIsComplete(int fd) noexcept;

// Exchanges byte 0 and byte 2 of each of width*height 4-byte pixels, in place.
// A zero or negative dimension touches no memory.
void SwapRedBlue(std::int32_t width, std::int32_t height, std::uint8_t* pixels);

}  // namespace ulvenar
