// 8-bit RGB PNG: signature, IHDR, IDAT chunks of exactly 65535 data bytes but
// the last, IEND; every row with the Sub filter; zlib level 7, window 15,
// memory level 8. Alpha is dropped.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

namespace ulvenar {

bool EncodePng(const BitmapView& bitmap, ByteSink& sink) noexcept;

bool SaveTiffAsPng(const std::string& tiffPath, const std::string& outputPath) noexcept;

}  // namespace ulvenar
