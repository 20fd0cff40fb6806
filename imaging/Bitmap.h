// The picture in memory: 32 bits per pixel, bytes blue, green, red, alpha,
// rows of exactly width*4 bytes stored bottom-up (the first row in memory is
// the bottom row of the picture), the picture itself upright.
//
// Allocation never throws: Allocate() refuses sizes that overflow, that do not
// fit a signed 32-bit dimension, whose storage exceeds 4 GiB (one gigapixel,
// far beyond any camera), or whose storage exceeds the memory the system has
// available at that moment (on Linux an oversized allocation can succeed and
// the process be killed later, so we check before asking).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ulvenar {

// A read-only look at 32-bit bottom-up pixels; what every encoder works on.
struct BitmapView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const std::uint8_t* bottomUp = nullptr;  // width*4 bytes per row, bottom row first

  std::size_t RowBytes() const { return static_cast<std::size_t>(width) * 4; }
  // Row y counted from the top of the picture (y = 0 is the top row).
  const std::uint8_t* Row(std::int32_t y) const {
    return bottomUp + static_cast<std::size_t>(height - 1 - y) * RowBytes();
  }
};

class Bitmap {
 public:
  // Storage is left uninitialised: the loader overwrites every byte.
  static std::optional<Bitmap> Allocate(std::uint32_t width, std::uint32_t height);

  // Whether width x height x 4 bytes may be allocated now, against
  // AvailableMemoryBytes().
  static bool FitsInMemory(std::uint32_t width, std::uint32_t height) noexcept;
  // The same decision against `availableBytes`: both dimensions from 1 to
  // 2^31 - 1, the storage at most 4 GiB and at most `availableBytes`.
  static bool FitsInMemory(std::uint32_t width, std::uint32_t height, std::uint64_t availableBytes) noexcept;

  Bitmap(Bitmap&&) noexcept = default;
  Bitmap& operator=(Bitmap&&) noexcept = default;

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::size_t RowBytes() const { return static_cast<std::size_t>(width_) * 4; }
  std::size_t ByteCount() const { return RowBytes() * static_cast<std::size_t>(height_); }

  std::uint8_t* Data() { return pixels_.get(); }  // bottom row first
  const std::uint8_t* Data() const { return pixels_.get(); }
  std::uint8_t* Row(std::int32_t y) {  // y counted from the top
    return pixels_.get() + static_cast<std::size_t>(height_ - 1 - y) * RowBytes();
  }
  BitmapView View() const { return BitmapView{width_, height_, pixels_.get()}; }

 private:
  Bitmap(std::int32_t width, std::int32_t height, std::unique_ptr<std::uint8_t[]> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  std::int32_t width_;
  std::int32_t height_;
  std::unique_ptr<std::uint8_t[]> pixels_;
};

}  // namespace ulvenar
