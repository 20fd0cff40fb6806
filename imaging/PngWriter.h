// 8-bit RGB PNG: signature, IHDR, IDAT chunks of exactly 65535 data bytes but
// the last, IEND; every row with the Sub filter; zlib level 7, window 15,
// memory level 8. Alpha is dropped.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "WriteResult.h"

namespace ulvenar {

// Refused before any byte: a side of zero or less, no pixels, or a width above
// 1431655764 (a filtered row goes to zlib in one call of 32-bit count). A
// failed write is a sink failure. zlib stops only for a stream in a state it
// should never be in; were it to, that too is a refusal, with zlib's words,
// and may come after some bytes.
WriteResult EncodePng(const BitmapView& bitmap, ByteSink& sink) noexcept;

// Load, encode and commit; see TranscodeTiff.
WriteResult SaveTiffAsPng(const std::string& tiffPath, const std::string& outputPath) noexcept;

}  // namespace ulvenar
