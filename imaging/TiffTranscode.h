// The thin adapter every SaveTiffAs* writer uses: load the TIFF, open the
// output's temporary file, encode into it and finish it; the rename into place
// is the caller's (CommitOutput), at the row's turn. Nothing here
// throws; the result says whether the output file now holds the new picture,
// and if not, why. A load failure leaves the output path untouched; any later
// failure removes the temporary file and leaves an existing output as it was.
//
// The result is the first failure met:
//   LoadFailed   with TiffLoadError's text ("Unable to open file '<path>'",
//                "Unable to create TBitmap buffer"); nothing was opened;
//   SinkFailed   the temporary file could not be created, written or synced,
//                with the OutputFile's reason ("write: No space left on
//                device", "abandoned" once `stop` is raised);
//   Refused      no encoder was given;
//   otherwise    what the encoder reported (its refusal, out of memory), and
//                out of memory for anything thrown on the way.
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PreparedOutput.h"
#include "StopFlag.h"
#include "WriteResult.h"

namespace ulvenar {

// The encoder may modify the bitmap's pixels (some conversions work in place).
// A sink failure it reports is given the output file's reason.
using BitmapEncoder = std::function<WriteResult(Bitmap& bitmap, ByteSink& sink)>;

// Loads `tiffPath` and writes the encoded picture, complete, under the
// output's temporary name beside `outputPath`.
PreparedOutput PrepareTranscodedOutput(const std::string& tiffPath, const std::string& outputPath,
                                       const BitmapEncoder& encode, const StopFlag* stop = nullptr) noexcept;

// The same for a bitmap already in memory (benchmarks time load and write apart).
PreparedOutput PrepareBitmapOutput(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode,
                                   const StopFlag* stop = nullptr) noexcept;

// PrepareBitmapOutput, then the rename into place.
WriteResult SaveBitmap(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode) noexcept;

}  // namespace ulvenar
