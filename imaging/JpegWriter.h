// Baseline JPEG through libjpeg-turbo (API 62): JFIF 1.01 header, two DQT
// segments, SOF0 with sampling 2x2/1x1/1x1, the standard Huffman tables, the
// floating-point DCT and nothing else. The whole file is encoded in memory and
// written in one piece.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "WriteResult.h"

namespace ulvenar {

// quality 1..100; 0 or less means the default of 90. Refused before any byte:
// a side of zero or less or above 65500, no pixels, or any error the library
// stops at (with its message), since the file is made in memory first. Then
// the sink takes it in one write, or the result is a sink failure.
WriteResult EncodeJpeg(const BitmapView& bitmap, int quality, ByteSink& sink) noexcept;

// Loads the TIFF `tiffFd` holds and writes the picture into `output`; see
// TranscodeTiff.
WriteResult SaveTiffAsJpeg(int tiffFd, const std::string& tiffName, int quality, ByteSink& output) noexcept;

}  // namespace ulvenar
