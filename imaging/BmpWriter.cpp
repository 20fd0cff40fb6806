#include "BmpWriter.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "NearestColour.h"
#include "Palettes.h"
#include "SizeRefusal.h"
#include "TiffTranscode.h"

namespace ulvenar {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;

struct BmpLayout {
  std::uint32_t rowBytes;
  std::uint32_t imageBytes;
  std::uint32_t colourCount;  // entries in the colour table
  std::uint32_t pixelOffset;
  std::uint32_t fileBytes;
};

// Every size the headers carry must fit their 32-bit fields; decided before
// any byte. The refusal, or nothing with `layout` filled in.
std::optional<WriteResult> PlanBmp(const BitmapView& bitmap, int bitsPerPixel, BmpLayout& layout) {
  std::uint32_t colourCount = 0;
  switch (bitsPerPixel) {
    case 32:
    case 24: colourCount = 0; break;
    case 8: colourCount = 256; break;
    case 4: colourCount = 16; break;
    default:
      return WriteResult::Refused("a BMP of " + std::to_string(bitsPerPixel) +
                                  " bits per pixel is not one this writer makes: 32, 24, 8 or 4");
  }
  // No side of its own beyond what a signed 32-bit field holds: the file size decides.
  if (auto refusal = RefuseSize(bitmap, INT32_MAX, "BMP")) return refusal;
  // Under 2^33 bytes a row and under 2^31 rows: every size below fits in 64 bits.
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(bitmap.width) * bitsPerPixel + 31) / 32 * 4;
  const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(bitmap.height);
  const std::uint64_t pixelOffset = kFileHeaderBytes + kInfoHeaderBytes + 4 * colourCount;
  if (pixelOffset + imageBytes > UINT32_MAX)
    return WriteResult::Refused("a BMP of " + std::to_string(pixelOffset + imageBytes) +
                                " bytes is more than its header's 32-bit sizes hold");
  layout = BmpLayout{static_cast<std::uint32_t>(rowBytes), static_cast<std::uint32_t>(imageBytes), colourCount,
                     static_cast<std::uint32_t>(pixelOffset), static_cast<std::uint32_t>(pixelOffset + imageBytes)};
  return std::nullopt;
}

// Both headers and the largest colour table, 256 entries.
constexpr std::size_t kLargestHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes + 4 * 256;

// The headers are built in place before the one write that sends them.
class LittleEndianWriter {
 public:
  void U16(std::uint32_t value) { Bytes(value, 2); }
  void U32(std::uint32_t value) { Bytes(value, 4); }
  void U8(std::uint8_t value) { bytes_[size_++] = value; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return size_; }

 private:
  void Bytes(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) U8(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::array<std::uint8_t, kLargestHeaderBytes> bytes_{};
  std::size_t size_ = 0;
};

bool WriteHeaders(const BitmapView& bitmap, int bitsPerPixel, const BmpLayout& layout,
                  const std::vector<Rgb>* colourTable, ByteSink& sink) {
  const std::size_t tableEntries = colourTable != nullptr ? colourTable->size() : 0;
  if (tableEntries != layout.colourCount || tableEntries > 256) return false;
  LittleEndianWriter out;
  out.U8('B');
  out.U8('M');
  out.U32(layout.fileBytes);
  out.U16(0);
  out.U16(0);
  out.U32(layout.pixelOffset);
  out.U32(kInfoHeaderBytes);
  out.U32(static_cast<std::uint32_t>(bitmap.width));
  out.U32(static_cast<std::uint32_t>(bitmap.height));  // positive: the bottom row comes first
  out.U16(1);                                          // planes
  out.U16(static_cast<std::uint32_t>(bitsPerPixel));
  out.U32(0);  // BI_RGB
  out.U32(layout.imageBytes);
  out.U32(0);  // horizontal resolution
  out.U32(0);  // vertical resolution
  out.U32(layout.colourCount);
  out.U32(0);  // important colours
  if (colourTable != nullptr)
    for (const Rgb& entry : *colourTable) {
      out.U8(entry.blue);
      out.U8(entry.green);
      out.U8(entry.red);
      out.U8(0);
    }
  return sink.Write(out.data(), out.size());
}

// Rows of width*4 bytes are already 4-byte aligned: the storage is the file's pixel data.
bool WriteBgraPixels(const BitmapView& bitmap, ByteSink& sink) {
  return sink.Write(bitmap.bottomUp, bitmap.RowBytes() * static_cast<std::size_t>(bitmap.height));
}

bool WriteBgrPixels(const BitmapView& bitmap, const BmpLayout& layout, ByteSink& sink) {
  std::vector<std::uint8_t> row(layout.rowBytes, 0);  // the padding stays 0
  for (std::int32_t stored = 0; stored < bitmap.height; ++stored) {
    const std::uint8_t* source = bitmap.bottomUp + static_cast<std::size_t>(stored) * bitmap.RowBytes();
    std::uint8_t* target = row.data();
    for (std::int32_t x = 0; x < bitmap.width; ++x, source += 4, target += 3) {
      target[0] = source[0];
      target[1] = source[1];
      target[2] = source[2];
    }
    if (!sink.Write(row.data(), row.size())) return false;
  }
  return true;
}

bool WriteIndexedPixels(const BitmapView& bitmap, int bitsPerPixel, const BmpLayout& layout,
                        const NearestColourFinder& finder, ByteSink& sink) {
  const auto width = static_cast<std::size_t>(bitmap.width);
  std::vector<std::uint8_t> row(layout.rowBytes, 0);  // the padding stays 0
  std::vector<std::uint8_t> indices(bitsPerPixel == 8 ? 0 : width);
  for (std::int32_t stored = 0; stored < bitmap.height; ++stored) {
    const std::uint8_t* source = bitmap.bottomUp + static_cast<std::size_t>(stored) * bitmap.RowBytes();
    if (bitsPerPixel == 8) {
      finder.FindBgraRow(source, width, row.data());
    } else {
      finder.FindBgraRow(source, width, indices.data());
      // Two pixels a byte, the left one in the high four bits.
      for (std::size_t x = 0; x < width; x += 2) {
        const std::uint8_t right = x + 1 < width ? indices[x + 1] : 0;
        row[x / 2] = static_cast<std::uint8_t>(indices[x] << 4 | right);
      }
    }
    if (!sink.Write(row.data(), row.size())) return false;
  }
  return true;
}

}  // namespace

WriteResult EncodeBmp(const BitmapView& bitmap, int bitsPerPixel, ByteSink& sink) noexcept {
  try {
    BmpLayout layout{};
    if (auto refusal = PlanBmp(bitmap, bitsPerPixel, layout)) return std::move(*refusal);
    // The writing steps fail only when the sink does.
    bool written = false;
    if (bitsPerPixel == 32) {
      written = WriteHeaders(bitmap, 32, layout, nullptr, sink) && WriteBgraPixels(bitmap, sink);
    } else if (bitsPerPixel == 24) {
      written = WriteHeaders(bitmap, 24, layout, nullptr, sink) && WriteBgrPixels(bitmap, layout, sink);
    } else {
      const std::vector<Rgb>& palette = bitsPerPixel == 8 ? HalftonePalette() : SixteenColourPalette();
      const NearestColourFinder finder(palette);
      written = WriteHeaders(bitmap, bitsPerPixel, layout, &palette, sink) &&
                WriteIndexedPixels(bitmap, bitsPerPixel, layout, finder, sink);
    }
    return written ? WriteResult::Written() : WriteResult::SinkFailed();
  } catch (...) {
    // A row buffer or the finder's tables: the caller discards what was written.
    return WriteResult::OutOfMemory();
  }
}

WriteResult SaveTiffAsBmp(int tiffFd, const std::string& tiffName, int bitsPerPixel, ByteSink& output) noexcept {
  return TranscodeTiff(
      tiffFd, tiffName,
      [bitsPerPixel](Bitmap& bitmap, ByteSink& sink) { return EncodeBmp(bitmap.View(), bitsPerPixel, sink); }, output);
}

}  // namespace ulvenar
