#include "TiffTranscode.h"

#include <optional>

#include "TiffLoader.h"

namespace ulvenar {

WriteResult TranscodeTiff(int tiffFd, const std::string& name, const BitmapEncoder& encode, ByteSink& sink) noexcept {
  try {
    if (!encode) return WriteResult::Refused("no encoder was given");
    std::optional<Bitmap> bitmap;
    // Its own block, so that building the reason may throw into the one below.
    try {
      bitmap.emplace(LoadTiffBitmap(tiffFd, name));
    } catch (const TiffLoadError& error) {
      return WriteResult::LoadFailed(error.what());
    }
    return encode(*bitmap, sink);
  } catch (...) {
    // Out of memory inside an encoder, or anything else.
    return WriteResult::OutOfMemory();
  }
}

}  // namespace ulvenar
