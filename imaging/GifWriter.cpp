#include "GifWriter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Dither.h"
#include "Lzw.h"
#include "NearestColour.h"
#include "Octree.h"
#include "SizeRefusal.h"
#include "TiffTranscode.h"

namespace ulvenar {

namespace {

constexpr std::int32_t kMaxDimension = 65535;
constexpr int kTableEntries = 256;
constexpr std::size_t kSubBlockBytes = 255;

// Cuts the compressed data into sub-blocks (a length byte, then that many
// bytes; all but the last hold 255) and ends them with one zero byte. Several
// sub-blocks are gathered before they go to the sink.
class SubBlockSink final : public ByteSink {
 public:
  explicit SubBlockSink(ByteSink& out) : out_(out) { buffer_.reserve(kBufferedBlocks * (kSubBlockBytes + 1)); }

  bool Write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      if (blockFill_ == 0) {
        if (buffer_.size() + kSubBlockBytes + 1 > buffer_.capacity() && !Flush()) return false;
        buffer_.push_back(0);  // the length, settled when the block is full or finished
        blockStart_ = buffer_.size() - 1;
      }
      const std::size_t take = std::min(size, kSubBlockBytes - blockFill_);
      buffer_.insert(buffer_.end(), bytes, bytes + take);
      blockFill_ += take;
      bytes += take;
      size -= take;
      buffer_[blockStart_] = static_cast<std::uint8_t>(blockFill_);
      if (blockFill_ == kSubBlockBytes) blockFill_ = 0;
    }
    return true;
  }

  // The last sub-block (full or not) is already in place: add the terminator.
  bool Finish() {
    buffer_.push_back(0);
    return Flush();
  }

 private:
  static constexpr std::size_t kBufferedBlocks = 64;

  bool Flush() {
    const bool written = buffer_.empty() || out_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

  ByteSink& out_;
  std::vector<std::uint8_t> buffer_;
  std::size_t blockFill_ = 0;
  std::size_t blockStart_ = 0;
};

void PutLittleEndian16(std::vector<std::uint8_t>& bytes, std::int32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Everything before the image data: header, logical screen (no global colour
// table, yet colour resolution and size fields of 7), one image descriptor at
// 0,0 with a 256-entry local table (the palette, then unused black), and the
// LZW minimum code size.
std::vector<std::uint8_t> FileHeader(std::int32_t width, std::int32_t height, const std::vector<Rgb>& palette) {
  std::vector<std::uint8_t> bytes = {'G', 'I', 'F', '8', '7', 'a'};
  PutLittleEndian16(bytes, width);
  PutLittleEndian16(bytes, height);
  bytes.insert(bytes.end(), {0x77, 0x00, 0x00});
  bytes.push_back(0x2C);
  PutLittleEndian16(bytes, 0);
  PutLittleEndian16(bytes, 0);
  PutLittleEndian16(bytes, width);
  PutLittleEndian16(bytes, height);
  bytes.push_back(0x87);
  for (int i = 0; i < kTableEntries; ++i) {
    const Rgb entry = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{};
    bytes.insert(bytes.end(), {entry.red, entry.green, entry.blue});
  }
  bytes.push_back(8);
  return bytes;
}

}  // namespace

WriteResult EncodeGif(const BitmapView& bitmap, ByteSink& sink) noexcept {
  try {
    if (auto refusal = RefuseSize(bitmap, kMaxDimension, "GIF")) return *refusal;
    // The palette needs every pixel before the first byte of the file; the
    // mapping and the compression then go row by row, so beside the bitmap only
    // one row of indices and one row of errors are held.
    const std::vector<Rgb> palette = BuildOctreePalette(bitmap);
    const NearestColourFinder finder(palette);
    const std::vector<std::uint8_t> header = FileHeader(bitmap.width, bitmap.height, palette);
    if (!sink.Write(header.data(), header.size())) return WriteResult::SinkFailed();

    // The compressor and the sub-blocks fail only when the sink does.
    SubBlockSink blocks(sink);
    LzwEncoder lzw(blocks);
    FloydSteinbergDitherer ditherer(bitmap.width, finder);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(bitmap.width));
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
      ditherer.MapRow(bitmap.Row(y), indices.data());
      if (!lzw.Encode(indices.data(), indices.size())) return WriteResult::SinkFailed();
    }
    if (!lzw.Finish() || !blocks.Finish()) return WriteResult::SinkFailed();
    const std::uint8_t trailer = 0x3B;
    if (!sink.Write(&trailer, 1)) return WriteResult::SinkFailed();
    return WriteResult::Written();
  } catch (...) {
    return WriteResult::OutOfMemory();  // the caller discards what was written
  }
}

WriteResult SaveTiffAsGif(int tiffFd, const std::string& tiffName, ByteSink& output) noexcept {
  return TranscodeTiff(
      tiffFd, tiffName, [](Bitmap& bitmap, ByteSink& sink) { return EncodeGif(bitmap.View(), sink); }, output);
}

}  // namespace ulvenar
