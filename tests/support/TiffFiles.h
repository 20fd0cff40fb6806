// The imaging library reads a TIFF through a descriptor its caller holds, and
// its writers put their bytes into a sink; tests name files. These open the
// files as the writer program is handed them (the output through the hidden
// temporary file the run makes, put in place only when whole).
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "WriteResult.h"

namespace ulvenar::test {

// LoadTiffBitmap on the file; throws TiffLoadError as it does (and for a
// file that cannot be opened, with its text).
Bitmap LoadTiffFile(const std::string& path);

bool TiffFileIsComplete(const std::string& path);

// What writes a picture from a TIFF: a writer's SaveTiffAs* with its own
// arguments bound.
using TiffWriter = std::function<WriteResult(int tiffFd, const std::string& tiffName, ByteSink& output)>;

// `write` from the TIFF file into the output file, which takes the bytes only
// when they are all written (an earlier file stays otherwise). A sink failure
// carries the output file's reason.
WriteResult WriteFromTiffFile(const std::string& tiffPath, const std::string& outputPath, const TiffWriter& write);

}  // namespace ulvenar::test
