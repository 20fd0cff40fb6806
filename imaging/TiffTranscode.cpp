#include "TiffTranscode.h"

#include <optional>

#include "OutputFile.h"
#include "TiffLoader.h"

namespace ulvenar {

WriteResult SaveBitmap(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode) noexcept {
  try {
    if (!encode) return WriteResult::Refused("no encoder was given");
    OutputFile output;
    if (!output.Open(outputPath)) return WriteResult::SinkFailed(output.FailureReason());
    WriteResult encoded = encode(bitmap, output);
    // The encoder saw only a refused write; the file knows why.
    if (encoded.status() == WriteStatus::SinkFailed && encoded.reason().empty())
      return WriteResult::SinkFailed(output.FailureReason());
    if (!encoded) return encoded;
    if (!output.Commit()) return WriteResult::SinkFailed(output.FailureReason());
    return WriteResult::Written();
  } catch (...) {
    // Out of memory inside an encoder, or anything else: the output stays as it was.
    return WriteResult::OutOfMemory();
  }
}

WriteResult TranscodeTiff(const std::string& tiffPath, const std::string& outputPath,
                          const BitmapEncoder& encode) noexcept {
  try {
    std::optional<Bitmap> bitmap;
    // Its own block, so that building the reason may throw into the one below.
    try {
      bitmap.emplace(LoadTiffBitmap(tiffPath));
    } catch (const TiffLoadError& error) {
      return WriteResult::LoadFailed(error.what());
    }
    return SaveBitmap(*bitmap, outputPath, encode);
  } catch (...) {
    return WriteResult::OutOfMemory();
  }
}

}  // namespace ulvenar
