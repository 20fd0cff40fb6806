#include "PngWriter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ParallelDeflate.h"
#include "PngChunks.h"
#include "SizeRefusal.h"
#include "TiffTranscode.h"

namespace ulvenar {

namespace {

constexpr int kCompressionLevel = 7;
constexpr std::size_t kIdatDataSize = 65535;
constexpr std::uint8_t kSubFilter = 1;
// One filtered row (a filter byte and three per pixel) goes to zlib in one
// call, whose byte count is 32-bit.
constexpr std::int32_t kMaxWidth = (UINT_MAX - 1) / 3;

bool WriteHeader(ByteSink& sink, std::int32_t width, std::int32_t height) {
  std::uint8_t ihdr[13];
  PutPngUint32(ihdr, static_cast<std::uint32_t>(width));
  PutPngUint32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // truecolour
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (each row names its filter)
  ihdr[12] = 0;  // not interlaced
  return WritePngSignature(sink) && WritePngChunk(sink, "IHDR", ihdr, sizeof ihdr);
}

// The filter type byte, then red, green, blue of each pixel minus the same
// channel of the pixel to its left (0 left of the first), modulo 256. Alpha is
// dropped. Reads the bitmap's blue, green, red, alpha bytes directly, so the
// raw row never needs its own buffer.
void FilterRowSub(const std::uint8_t* bgra, std::int32_t width, std::uint8_t* out) {
  *out++ = kSubFilter;
  std::uint8_t leftRed = 0;
  std::uint8_t leftGreen = 0;
  std::uint8_t leftBlue = 0;
  for (std::int32_t x = 0; x < width; ++x, bgra += 4, out += 3) {
    const std::uint8_t blue = bgra[0];
    const std::uint8_t green = bgra[1];
    const std::uint8_t red = bgra[2];
    out[0] = static_cast<std::uint8_t>(red - leftRed);
    out[1] = static_cast<std::uint8_t>(green - leftGreen);
    out[2] = static_cast<std::uint8_t>(blue - leftBlue);
    leftRed = red;
    leftGreen = green;
    leftBlue = blue;
  }
}

// Cuts the zlib stream into IDAT chunks of exactly 65535 data bytes, the last
// one holding what is left.
class IdatChunks {
 public:
  explicit IdatChunks(ByteSink& sink) : sink_(sink), buffer_(kIdatDataSize) {}

  bool Append(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      const std::size_t take = std::min(size, kIdatDataSize - used_);
      std::memcpy(buffer_.data() + used_, bytes, take);
      used_ += take;
      bytes += take;
      size -= take;
      if (used_ == kIdatDataSize && !Flush()) return false;
    }
    return true;
  }

  bool Finish() { return used_ == 0 || Flush(); }
  bool SinkFailed() const { return sinkFailed_; }

 private:
  bool Flush() {
    if (!WritePngChunk(sink_, "IDAT", buffer_.data(), used_)) {
      sinkFailed_ = true;
      return false;
    }
    used_ = 0;
    return true;
  }

  ByteSink& sink_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  bool sinkFailed_ = false;
};

// About this much filtered data per block: enough that the blocks' seams cost
// nothing measurable, small enough that every core gets work on any picture.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kDictionaryBytes = std::size_t{32} * 1024;

// The filtered picture, handed out in blocks of whole rows; each block also
// gets the filtered bytes just before it, filtered again (the Sub filter
// looks only within a row), so every block can be deflated on its own.
DeflateBlocks FilteredBlocks(const BitmapView& bitmap) {
  const std::size_t rowBytes = static_cast<std::size_t>(bitmap.width) * 3 + 1;
  const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / rowBytes);
  const std::size_t rows = static_cast<std::size_t>(bitmap.height);
  DeflateBlocks blocks;
  blocks.count = (rows + rowsPerBlock - 1) / rowsPerBlock;
  blocks.fill = [bitmap, rowBytes, rowsPerBlock, rows](std::size_t index, std::vector<std::uint8_t>& before,
                                                       std::vector<std::uint8_t>& data) {
    const std::size_t first = index * rowsPerBlock;
    const std::size_t last = std::min(first + rowsPerBlock, rows);
    const std::size_t rowsBefore = std::min(first, (kDictionaryBytes + rowBytes - 1) / rowBytes);
    data.resize((last - first + rowsBefore) * rowBytes);
    for (std::size_t y = first - rowsBefore; y < last; ++y)
      FilterRowSub(bitmap.Row(static_cast<std::int32_t>(y)), bitmap.width,
                   data.data() + (y + rowsBefore - first) * rowBytes);
    const std::size_t beforeBytes = rowsBefore * rowBytes;
    const std::size_t kept = std::min(beforeBytes, kDictionaryBytes);
    before.assign(data.begin() + static_cast<std::ptrdiff_t>(beforeBytes - kept),
                  data.begin() + static_cast<std::ptrdiff_t>(beforeBytes));
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(beforeBytes));
  };
  return blocks;
}

}  // namespace

WriteResult EncodePng(const BitmapView& bitmap, ByteSink& sink, unsigned workers) noexcept {
  try {
    if (auto refusal = RefuseSize(bitmap, INT32_MAX, "PNG")) return *refusal;
    if (bitmap.width > kMaxWidth)
      return WriteResult::Refused("a width of " + std::to_string(bitmap.width) + " is more than this PNG writer's " +
                                  std::to_string(kMaxWidth));
    if (!WriteHeader(sink, bitmap.width, bitmap.height)) return WriteResult::SinkFailed();
    IdatChunks idat(sink);
    const bool deflated = WriteZlibStreamInParallel(
        FilteredBlocks(bitmap), kCompressionLevel,
        [&idat](const std::uint8_t* bytes, std::size_t size) { return idat.Append(bytes, size); },
        workers == 0 ? EveryCore() : workers);
    // Short of a refused write, only memory or a thread can have been missing.
    if (!deflated) return idat.SinkFailed() ? WriteResult::SinkFailed() : WriteResult::OutOfMemory();
    if (!idat.Finish() || !WritePngChunk(sink, "IEND", nullptr, 0)) return WriteResult::SinkFailed();
    return WriteResult::Written();
  } catch (...) {
    return WriteResult::OutOfMemory();
  }
}

WriteResult SaveTiffAsPng(int tiffFd, const std::string& tiffName, ByteSink& output) noexcept {
  return TranscodeTiff(
      tiffFd, tiffName, [](Bitmap& bitmap, ByteSink& sink) { return EncodePng(bitmap.View(), sink); }, output);
}

}  // namespace ulvenar
