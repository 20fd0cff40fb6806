// Reads the raw decoder's own TIFF layout (8-bit RGB, three samples,
// contiguous, uncompressed strips, top row first) straight into a bitmap's
// bottom-up BGRA storage, without libtiff's generic RGBA reader and without
// a second raster: the strips' rows are read from the file (plain reads, each
// row scattered to its bottom-up place) packed into the upper part of the
// storage, and then widened to four bytes per pixel in place. The layout
// guarantees that the stored bytes are the pixel bytes.
//
// The result is byte for byte what the RGBA reader path gives for the same
// file. Any other layout is not ours to read: IsDecoderLayout says which.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "Bitmap.h"

namespace ulvenar {

// Whether the current directory is in the decoder's layout: 8 bits per sample,
// three samples without extra samples, PHOTOMETRIC_RGB, contiguous planes, no
// compression, strips, most-significant-bit-first fill order, and orientation
// top-left or absent.
bool IsDecoderLayout(TIFF* tiff);

// Whether every strip of a width x height picture for which IsDecoderLayout
// holds starts inside the file, claims at least the bytes of its rows and
// ends within the file as it is now. Reads no pixels.
bool DecoderStripsAreWhole(TIFF* tiff, std::uint32_t width, std::uint32_t height);

// Fills `bitmap` (already of the picture's width and height) from the strips
// of a picture for which IsDecoderLayout holds. Returns false, before reading
// any pixel, when DecoderStripsAreWhole does not hold, and false when a strip
// still cannot be read in full; the storage then holds unspecified bytes.
bool ReadDecoderStrips(TIFF* tiff, Bitmap& bitmap);

}  // namespace ulvenar
