// The refusal every encoder shares, decided before its first byte: a view with
// a side of zero or less, a side beyond what the format can record, or no
// pixel storage. Each reason names the side and its value, e.g. "a width of
// 70000 is more than JPEG's 65500" or "a height of 0 holds no pixels".
#pragma once

#include <cstdint>
#include <optional>

#include "Bitmap.h"
#include "WriteResult.h"

namespace ulvenar {

// The refusal, or nothing when a picture of this size may be encoded. `format`
// names whose limit `maxSide` is ("JPEG"); it is read only for a side above it.
// Throws only std::bad_alloc, for the reason's text.
std::optional<WriteResult> RefuseSize(const BitmapView& bitmap, std::int32_t maxSide, const char* format);

}  // namespace ulvenar
