#include "JpegWriter.h"

// Placeholder until the encoder lands: reports failure so nothing counts as written.
namespace ulvenar {
bool EncodeJpeg(const BitmapView&, int, ByteSink&) noexcept { return false; }
bool SaveTiffAsJpeg(const std::string&, const std::string&, int) noexcept { return false; }
}  // namespace ulvenar
