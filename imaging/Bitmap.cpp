#include "Bitmap.h"

#include <unistd.h>

#include <limits>
#include <new>

namespace ulvenar {

namespace {

// One gigapixel: several times any camera's picture. A TIFF of a few bytes can
// claim a huge picture that libtiff would then fill from stale buffers strip
// by strip; storage this large is refused before it is asked for.
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{4} << 30;

std::uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace

bool Bitmap::FitsInMemory(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kMaxDimension = std::numeric_limits<std::int32_t>::max();
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return false;
  // 2^31 * 2^31 * 4 fits easily in 64 bits, so this product cannot overflow.
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
  if (bytes > std::numeric_limits<std::size_t>::max()) return false;
  return bytes <= kMaxPictureBytes && bytes <= PhysicalMemoryBytes();
}

std::optional<Bitmap> Bitmap::Allocate(std::uint32_t width, std::uint32_t height) {
  if (!FitsInMemory(width, height)) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[bytes]);
  if (!pixels) return std::nullopt;
  return Bitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), std::move(pixels));
}

}  // namespace ulvenar
