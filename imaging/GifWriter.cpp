#include "GifWriter.h"

// Placeholder until the encoder lands: reports failure so nothing counts as written.
namespace ulvenar {
bool EncodeGif(const BitmapView&, ByteSink&) noexcept { return false; }
bool SaveTiffAsGif(const std::string&, const std::string&) noexcept { return false; }
}  // namespace ulvenar
