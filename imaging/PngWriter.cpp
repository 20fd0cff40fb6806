#include "PngWriter.h"

// Placeholder until the encoder lands: reports failure so nothing counts as written.
namespace ulvenar {
bool EncodePng(const BitmapView&, ByteSink&) noexcept { return false; }
bool SaveTiffAsPng(const std::string&, const std::string&) noexcept { return false; }
}  // namespace ulvenar
