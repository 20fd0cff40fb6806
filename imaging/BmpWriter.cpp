#include "BmpWriter.h"

// Placeholder until the encoder lands: reports failure so nothing counts as written.
namespace ulvenar {
bool EncodeBmp(const BitmapView&, int, ByteSink&) noexcept { return false; }
bool SaveTiffAsBmp(const std::string&, const std::string&, int) noexcept { return false; }
}  // namespace ulvenar
