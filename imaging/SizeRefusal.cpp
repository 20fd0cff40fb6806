/*
 * Checks width, then height, then storage, and returns the first reason found, so a view with
 * several faults reports just one.
 */
#include "SizeRefusal.h"

#include <string>

namespace ulvenar {

namespace {

std::optional<WriteResult> RefuseSide(const char* side, std::int32_t value, std::int32_t maxSide, const char* format) {
  if (value <= 0)
    return WriteResult::Refused(std::string("a ") + side + " of " + std::to_string(value) + " holds no pixels");
  // The limit itself passes: with a maxSide of 65500, a side of 65500 is accepted and 65501
  // refused.
  if (value > maxSide)
    return WriteResult::Refused(std::string("a ") + side + " of " + std::to_string(value) + " is more than " + format +
                                "'s " + std::to_string(maxSide));
  return std::nullopt;
}

}  // namespace

std::optional<WriteResult> RefuseSize(const BitmapView& bitmap, std::int32_t maxSide, const char* format) {
  if (auto refusal = RefuseSide("width", bitmap.width, maxSide, format)) return refusal;
  if (auto refusal = RefuseSide("height", bitmap.height, maxSide, format)) return refusal;
  // Reached only when both sides are in range, so a bad size is reported ahead of missing storage.
  if (bitmap.bottomUp == nullptr) return WriteResult::Refused("the picture has no pixel storage");
  return std::nullopt;
}

}  // namespace ulvenar
