// The thin adapter every SaveTiffAs* writer uses: load the TIFF, open the
// output's temporary file, encode into it, rename it into place. Nothing here
// throws; the result says whether the output file now holds the new picture.
// A load failure leaves the output path untouched; any later failure removes the
// temporary file and leaves an existing output as it was.
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

namespace ulvenar {

// The encoder may modify the bitmap's pixels (some conversions work in place).
using BitmapEncoder = std::function<bool(Bitmap& bitmap, ByteSink& sink)>;

bool TranscodeTiff(const std::string& tiffPath, const std::string& outputPath, const BitmapEncoder& encode) noexcept;

// The same, for a bitmap already in memory (benchmarks time load and write apart).
bool SaveBitmap(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode) noexcept;

}  // namespace ulvenar
