#include "PngWriter.h"

#include <zlib.h>

#include <climits>
#include <memory>
#include <new>

#include "PngChunks.h"
#include "TiffTranscode.h"

namespace ulvenar {

namespace {

constexpr int kCompressionLevel = 7;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
constexpr std::size_t kIdatDataSize = 65535;
constexpr std::uint8_t kSubFilter = 1;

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

// The zlib stream and its 65535-byte output buffer. Each time the buffer fills
// it goes out as one IDAT chunk, so every IDAT but the last is exactly full.
class IdatStream {
 public:
  explicit IdatStream(ByteSink& sink) : sink_(sink) {}
  IdatStream(const IdatStream&) = delete;
  IdatStream& operator=(const IdatStream&) = delete;
  ~IdatStream() {
    if (started_) deflateEnd(&stream_);
  }

  bool Start() {
    buffer_.reset(new (std::nothrow) std::uint8_t[kIdatDataSize]);
    if (!buffer_) return false;
    if (deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      return false;
    started_ = true;
    ResetBuffer();
    return true;
  }

  // `size` fits in zlib's 32-bit count (checked once for the row length).
  bool Compress(const std::uint8_t* data, std::size_t size) {
    stream_.next_in = const_cast<Bytef*>(data);  // zlib only reads its input
    stream_.avail_in = static_cast<uInt>(size);
    while (stream_.avail_in > 0) {
      if (deflate(&stream_, Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
      if (stream_.avail_out == 0 && !WriteFullBuffer()) return false;
    }
    return true;
  }

  bool Finish() {
    for (;;) {
      const int result = deflate(&stream_, Z_FINISH);
      if (result != Z_OK && result != Z_STREAM_END) return false;
      if (stream_.avail_out == 0 && !WriteFullBuffer()) return false;
      if (result == Z_STREAM_END) break;
    }
    const std::size_t left = kIdatDataSize - stream_.avail_out;
    return left == 0 || WritePngChunk(sink_, "IDAT", buffer_.get(), left);
  }

 private:
  bool WriteFullBuffer() {
    if (!WritePngChunk(sink_, "IDAT", buffer_.get(), kIdatDataSize)) return false;
    ResetBuffer();
    return true;
  }
  void ResetBuffer() {
    stream_.next_out = buffer_.get();
    stream_.avail_out = static_cast<uInt>(kIdatDataSize);
  }

  ByteSink& sink_;
  z_stream stream_{};
  bool started_ = false;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace

bool EncodePng(const BitmapView& bitmap, ByteSink& sink) noexcept {
  if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.bottomUp == nullptr) return false;
  // One filtered row goes to zlib in one call, whose byte count is 32-bit.
  if (static_cast<std::uint64_t>(bitmap.width) * 3 + 1 > UINT_MAX) return false;
  const std::size_t filteredBytes = static_cast<std::size_t>(bitmap.width) * 3 + 1;

  std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[filteredBytes]);
  if (!filtered) return false;
  IdatStream idat(sink);
  if (!idat.Start()) return false;

  if (!WriteHeader(sink, bitmap.width, bitmap.height)) return false;
  for (std::int32_t y = 0; y < bitmap.height; ++y) {
    FilterRowSub(bitmap.Row(y), bitmap.width, filtered.get());
    if (!idat.Compress(filtered.get(), filteredBytes)) return false;
  }
  if (!idat.Finish()) return false;
  return WritePngChunk(sink, "IEND", nullptr, 0);
}

bool SaveTiffAsPng(const std::string& tiffPath, const std::string& outputPath) noexcept {
  return TranscodeTiff(tiffPath, outputPath, [](Bitmap& bitmap, ByteSink& sink) { return EncodePng(bitmap.View(), sink); });
}

}  // namespace ulvenar
