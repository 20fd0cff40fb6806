// The eight output formats, by the index of the chosen radio item.
#pragma once

#include <string>

#include "TiffTranscode.h"

namespace ulvenar {

inline constexpr int kFormatCount = 8;

// ".jpg", ".gif", ".bmp", ".png", ".tiff", ".bmp", ".bmp", ".bmp"; ".jpg" for any other index.
std::string OutputExtension(int formatIndex);

// The encoder the format index uses on a loaded bitmap; empty for 4 (the TIFF
// is copied, not encoded) and for indices outside 0..7.
BitmapEncoder EncoderForFormatIndex(int formatIndex);

// Writes `outputPath` from the decoder's TIFF as the format index asks (4 copies
// the TIFF byte for byte, and only a TIFF whose every strip is there: the
// same files the other formats refuse to load, it refuses to copy). True only
// when the output was written completely; otherwise `outputPath` is as it was.
bool WriteOutputByFormatIndex(int formatIndex, const std::string& tiffPath, const std::string& outputPath) noexcept;

}  // namespace ulvenar
