/*
 * Each piece is built in a small stack buffer and written in file order, stopping at the first
 * refused write, so a failure can leave part of a chunk in the sink.
 */
#include "PngChunks.h"

#include <zlib.h>

namespace ulvenar {

void PutPngUint32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

bool WritePngSignature(ByteSink& sink) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return sink.Write(kSignature, sizeof kSignature);
}

bool WritePngChunk(ByteSink& sink, const char* type, const std::uint8_t* data, std::size_t size) {
  if (size > kPngMaxChunkData) return false;
  std::uint8_t head[8];
  PutPngUint32(head, static_cast<std::uint32_t>(size));
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<std::uint8_t>(type[i]);

  uLong crc = crc32(0L, head + 4, 4);
  // Empty data must skip this call: given a null buffer, zlib's crc32 returns its starting value
  // 0, which would lose the CRC of the type.
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  std::uint8_t tail[4];
  PutPngUint32(tail, static_cast<std::uint32_t>(crc));

  if (!sink.Write(head, sizeof head)) return false;
  if (size > 0 && !sink.Write(data, size)) return false;
  return sink.Write(tail, sizeof tail);
}

}  // namespace ulvenar
