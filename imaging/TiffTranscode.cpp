#include "TiffTranscode.h"

#include <optional>

#include "OutputFile.h"
#include "TiffLoader.h"

namespace ulvenar {

bool SaveBitmap(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode) noexcept {
  try {
    OutputFile output;
    if (!output.Open(outputPath)) return false;
    if (!encode(bitmap, output)) return false;
    return output.Commit();
  } catch (...) {
    // Out of memory inside an encoder, or anything else: the output stays as it was.
    return false;
  }
}

bool TranscodeTiff(const std::string& tiffPath, const std::string& outputPath, const BitmapEncoder& encode) noexcept {
  try {
    Bitmap bitmap = LoadTiffBitmap(tiffPath);
    return SaveBitmap(bitmap, outputPath, encode);
  } catch (...) {
    return false;
  }
}

}  // namespace ulvenar
