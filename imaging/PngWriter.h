// 8-bit RGB PNG: signature, IHDR, IDAT chunks of exactly 65535 data bytes but
// the last, IEND; every row with the Sub filter; zlib level 7, window 15,
// memory level 8, default strategy. Alpha is dropped.
//
// The rows are deflated on every core (ParallelDeflate.h): blocks of whole
// rows, about 1 MiB of filtered data each, each primed with the 32 KiB before
// it, joined into one zlib stream. A picture of one block gives exactly the
// bytes of a single deflate; a larger one decodes to the same pixels in a
// file a few bytes per block longer. The bytes never depend on the number of
// workers.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "WriteResult.h"

namespace ulvenar {

// Refused before any byte: a side of zero or less, no pixels, or a width above
// 1431655764 (a filtered row goes to zlib in one call of 32-bit count). A
// failed write is a sink failure; memory or a thread that could not be had is
// out of memory, and may come after some bytes.
// `workers` 0 means every core.
WriteResult EncodePng(const BitmapView& bitmap, ByteSink& sink, unsigned workers = 0) noexcept;

// Loads the TIFF `tiffFd` holds and writes the picture into `output`; see
// TranscodeTiff.
WriteResult SaveTiffAsPng(int tiffFd, const std::string& tiffName, ByteSink& output) noexcept;

}  // namespace ulvenar
