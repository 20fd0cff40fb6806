// GIF87a with one image: an octree palette of at most 256 colours (filled up to
// 256 entries with unused black), Floyd-Steinberg serpentine dithering, LZW with
// minimum code size 8. A dimension above 65535 is refused before any byte.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

namespace ulvenar {

bool EncodeGif(const BitmapView& bitmap, ByteSink& sink) noexcept;

bool SaveTiffAsGif(const std::string& tiffPath, const std::string& outputPath) noexcept;

}  // namespace ulvenar
