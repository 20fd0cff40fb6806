// Windows BMP (BITMAPINFOHEADER, uncompressed, bottom-up rows) at 32, 24, 8 or
// 4 bits per pixel. 32 bits keeps the loaded pixels unchanged, the fourth byte
// included; 24 bits drops it; 8 bits maps every pixel to the nearest entry of
// the fixed halftone palette and 4 bits to the 16-colour table, without dithering.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "WriteResult.h"

namespace ulvenar {

// Refused before any byte: bitsPerPixel other than 32, 24, 8 or 4, a side of
// zero or less, no pixels, or a file larger than the header's 32-bit sizes
// hold. A failed write is a sink failure. Out of memory may come after the
// headers have gone out.
WriteResult EncodeBmp(const BitmapView& bitmap, int bitsPerPixel, ByteSink& sink) noexcept;

// Loads the TIFF `tiffFd` holds and writes the picture into `output`; see
// TranscodeTiff.
WriteResult SaveTiffAsBmp(int tiffFd, const std::string& tiffName, int bitsPerPixel, ByteSink& output) noexcept;

}  // namespace ulvenar
