// How the writer program makes each format of the table (OutputFormats.h):
// the format's writer (SaveTiffAsJpeg, ...) on the decoder's TIFF, or for
// the TIFF format the decoder's file itself, judged whole and copied byte
// for byte. A cut TIFF is never written, in any format.
#pragma once

#include <string>

#include "DescriptorSink.h"
#include "OutputFormats.h"
#include "TiffTranscode.h"
#include "WriteResult.h"

namespace ulvenar {

// What a TIFF the decoder left cut short (or damaged) is refused with.
inline constexpr const char* kCutTiff = "the decoder's TIFF is cut short or damaged";

// Writes `format` from the TIFF `tiffFd` holds into `output` (flushed).
WriteResult WriteFormat(const OutputFormat& format, int tiffFd, const std::string& tiffName,
                        DescriptorSink& output) noexcept;

// The encoder alone, for a picture already loaded (the benchmarks time the
// load and the write apart); empty for the TIFF format, which is copied.
BitmapEncoder FormatEncoder(const OutputFormat& format, unsigned pngWorkers = 0);

// Whether the TIFF `tiffFd` holds is a picture the writers would read in full.
WriteResult JudgeTiff(int tiffFd) noexcept;

}  // namespace ulvenar
