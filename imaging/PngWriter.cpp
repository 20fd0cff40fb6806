#include "PngWriter.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "PngChunks.h"
#include "SizeRefusal.h"
#include "TiffTranscode.h"

namespace ulvenar {

namespace {

constexpr int kCompressionLevel = 7;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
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

// zlib's own words for what it stopped at, for a stream that should not stop.
WriteResult ZlibStopped(const z_stream& stream, int code) {
  return WriteResult::Refused(std::string("zlib stopped: ") + (stream.msg != nullptr ? stream.msg : zError(code)));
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

  WriteResult Start() {
    buffer_.reset(new (std::nothrow) std::uint8_t[kIdatDataSize]);
    if (!buffer_) return WriteResult::OutOfMemory();
    const int code = deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (code == Z_MEM_ERROR) return WriteResult::OutOfMemory();
    if (code != Z_OK) return ZlibStopped(stream_, code);
    started_ = true;
    ResetBuffer();
    return WriteResult::Written();
  }

  // `size` fits in zlib's 32-bit count (checked once for the row length).
  WriteResult Compress(const std::uint8_t* data, std::size_t size) {
    stream_.next_in = const_cast<Bytef*>(data);  // zlib only reads its input
    stream_.avail_in = static_cast<uInt>(size);
    while (stream_.avail_in > 0) {
      const int code = deflate(&stream_, Z_NO_FLUSH);
      if (code == Z_STREAM_ERROR) return ZlibStopped(stream_, code);
      if (stream_.avail_out == 0 && !WriteFullBuffer()) return WriteResult::SinkFailed();
    }
    return WriteResult::Written();
  }

  WriteResult Finish() {
    for (;;) {
      const int code = deflate(&stream_, Z_FINISH);
      if (code != Z_OK && code != Z_STREAM_END) return ZlibStopped(stream_, code);
      if (stream_.avail_out == 0 && !WriteFullBuffer()) return WriteResult::SinkFailed();
      if (code == Z_STREAM_END) break;
    }
    const std::size_t left = kIdatDataSize - stream_.avail_out;
    if (left > 0 && !WritePngChunk(sink_, "IDAT", buffer_.get(), left)) return WriteResult::SinkFailed();
    return WriteResult::Written();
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

WriteResult EncodePng(const BitmapView& bitmap, ByteSink& sink) noexcept {
  try {
    if (auto refusal = RefuseSize(bitmap, INT32_MAX, "PNG")) return *refusal;
    if (bitmap.width > kMaxWidth)
      return WriteResult::Refused("a width of " + std::to_string(bitmap.width) + " is more than this PNG writer's " +
                                  std::to_string(kMaxWidth));
    const std::size_t filteredBytes = static_cast<std::size_t>(bitmap.width) * 3 + 1;

    std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[filteredBytes]);
    if (!filtered) return WriteResult::OutOfMemory();
    IdatStream idat(sink);
    if (WriteResult started = idat.Start(); !started) return started;

    if (!WriteHeader(sink, bitmap.width, bitmap.height)) return WriteResult::SinkFailed();
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
      FilterRowSub(bitmap.Row(y), bitmap.width, filtered.get());
      if (WriteResult compressed = idat.Compress(filtered.get(), filteredBytes); !compressed) return compressed;
    }
    if (WriteResult finished = idat.Finish(); !finished) return finished;
    if (!WritePngChunk(sink, "IEND", nullptr, 0)) return WriteResult::SinkFailed();
    return WriteResult::Written();
  } catch (...) {
    return WriteResult::OutOfMemory();
  }
}

WriteResult SaveTiffAsPng(const std::string& tiffPath, const std::string& outputPath) noexcept {
  return TranscodeTiff(tiffPath, outputPath, [](Bitmap& bitmap, ByteSink& sink) { return EncodePng(bitmap.View(), sink); });
}

}  // namespace ulvenar
