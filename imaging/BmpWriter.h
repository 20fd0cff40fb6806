// Windows BMP (BITMAPINFOHEADER, uncompressed, bottom-up rows) at 32, 24, 8 or
// 4 bits per pixel. 32 bits keeps the loaded pixels unchanged, the fourth byte
// included; 24 bits drops it; 8 bits maps every pixel to the nearest entry of
// the fixed halftone palette and 4 bits to the 16-colour table, without dithering.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

namespace ulvenar {

// bitsPerPixel is 32, 24, 8 or 4; anything else is refused before any byte.
bool EncodeBmp(const BitmapView& bitmap, int bitsPerPixel, ByteSink& sink) noexcept;

bool SaveTiffAsBmp(const std::string& tiffPath, const std::string& outputPath, int bitsPerPixel) noexcept;

}  // namespace ulvenar
