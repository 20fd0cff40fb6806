// GIF87a with one image: an octree palette of at most 256 colours (filled up to
// 256 entries with unused black), Floyd-Steinberg serpentine dithering, LZW with
// minimum code size 8.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "WriteResult.h"

namespace ulvenar {

// Refused before any byte: a side of zero or less or above 65535, or no
// pixels. A failed write is a sink failure. Out of memory may come after the
// header has gone out.
WriteResult EncodeGif(const BitmapView& bitmap, ByteSink& sink) noexcept;

// Loads the TIFF `tiffFd` holds and writes the picture into `output`; see
// TranscodeTiff.
WriteResult SaveTiffAsGif(int tiffFd, const std::string& tiffName, ByteSink& output) noexcept;

}  // namespace ulvenar
