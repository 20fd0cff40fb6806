#include "Bitmap.h"

#include <limits>
#include <new>

#include "AvailableMemory.h"

namespace ulvenar {

namespace {

// One gigapixel: several times any camera's picture. A TIFF of a few bytes can
// claim a huge picture that libtiff would then fill from stale buffers strip
// by strip; storage this large is refused before it is asked for.
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{4} << 30;

}  // namespace

bool Bitmap::FitsInMemory(std::uint32_t width, std::uint32_t height, std::uint64_t availableBytes) noexcept {
  constexpr std::uint32_t kMaxDimension = std::numeric_limits<std::int32_t>::max();
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return false;
  // 2^31 * 2^31 * 4 fits easily in 64 bits, so this product cannot overflow.
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
  if (bytes > std::numeric_limits<std::size_t>::max()) return false;
  return bytes <= kMaxPictureBytes && bytes <= availableBytes;
}

bool Bitmap::FitsInMemory(std::uint32_t width, std::uint32_t height) noexcept {
  // Measured against what is free now, not what is installed: a small machine
  // already busy could otherwise grant the storage and kill us when it is filled.
  return FitsInMemory(width, height, AvailableMemoryBytes());
}

std::optional<Bitmap> Bitmap::Allocate(std::uint32_t width, std::uint32_t height) {
  if (!FitsInMemory(width, height)) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[bytes]);
  if (!pixels) return std::nullopt;
  return Bitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), std::move(pixels));
}

}  // namespace ulvenar
