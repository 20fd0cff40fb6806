// Baseline JPEG through libjpeg-turbo (API 62): JFIF 1.01 header, two DQT
// segments, SOF0 with sampling 2x2/1x1/1x1, the standard Huffman tables, the
// floating-point DCT and nothing else. The whole file is encoded in memory and
// written in one piece.
#pragma once

#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

namespace ulvenar {

// quality 1..100; 0 or less means the default of 90. False on any failure
// (a dimension above 65500 included) without throwing.
bool EncodeJpeg(const BitmapView& bitmap, int quality, ByteSink& sink) noexcept;

bool SaveTiffAsJpeg(const std::string& tiffPath, const std::string& outputPath, int quality) noexcept;

}  // namespace ulvenar
