// The thin adapter every SaveTiffAs* writer uses: load the TIFF, open the
// output's temporary file, encode into it, rename it into place. Nothing here
// throws; the result says whether the output file now holds the new picture,
// and if not, why. A load failure leaves the output path untouched; any later
// failure removes the temporary file and leaves an existing output as it was.
//
// The result is the first failure met:
//   LoadFailed   with TiffLoadError's text ("Unable to open file '<path>'",
//                "Unable to create TBitmap buffer"); nothing was opened;
//   SinkFailed   the temporary file could not be created, written, synced or
//                renamed, with the OutputFile's reason ("write: No space left
//                on device", "abandoned");
//   Refused      no encoder was given;
//   otherwise    what the encoder reported (its refusal, out of memory), and
//                out of memory for anything thrown on the way.
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PreparedOutput.h"
#include "WriteResult.h"

namespace ulvenar {

// The encoder may modify the bitmap's pixels (some conversions work in place).
// A sink failure it reports is given the output file's reason.
using BitmapEncoder = std::function<WriteResult(Bitmap& bitmap, ByteSink& sink)>;

WriteResult TranscodeTiff(const std::string& tiffPath, const std::string& outputPath,
                          const BitmapEncoder& encode) noexcept;

// The same, for a bitmap already in memory (benchmarks time load and write apart).
WriteResult SaveBitmap(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode) noexcept;

// The same two without the final rename: the output is left complete under
// its temporary name for CommitOutput (PreparedOutput.h), with the same results.
PreparedOutput PrepareTranscodedOutput(const std::string& tiffPath, const std::string& outputPath,
                                       const BitmapEncoder& encode) noexcept;
PreparedOutput PrepareBitmapOutput(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode) noexcept;

}  // namespace ulvenar
