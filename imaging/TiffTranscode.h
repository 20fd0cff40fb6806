// The thin adapter every SaveTiffAs* writer uses: load the TIFF from the
// descriptor it was given and encode the picture into a sink (in the writer
// program, the output's temporary file, handed to it open). Nothing here
// throws; the result says whether every byte went into the sink, and if not,
// why. The sink's own failure text is the sink's to give.
//
// The result is the first failure met:
//   LoadFailed   with TiffLoadError's text ("Unable to open file '<name>'",
//                "Unable to create TBitmap buffer"); nothing was written;
//   Refused      no encoder was given;
//   otherwise    what the encoder reported (its refusal, a sink failure, out
//                of memory), and out of memory for anything thrown on the way.
#pragma once

#include <functional>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "WriteResult.h"

namespace ulvenar {

// The encoder may modify the bitmap's pixels (some conversions work in place).
using BitmapEncoder = std::function<WriteResult(Bitmap& bitmap, ByteSink& sink)>;

// Loads the TIFF `tiffFd` holds (`name` stands for it in the loader's texts)
// and writes the encoded picture into `sink`.
WriteResult TranscodeTiff(int tiffFd, const std::string& name, const BitmapEncoder& encode, ByteSink& sink) noexcept;

}  // namespace ulvenar
