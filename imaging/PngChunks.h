// PNG file pieces: the 8-byte signature and chunks written as length (32-bit,
// most significant byte first), 4-letter type, data, and the CRC-32 of type
// and data. Each call reports whether the sink took every byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ByteSink.h"

namespace ulvenar {

// The largest data length of one chunk that PNG allows (2^31 - 1).
inline constexpr std::size_t kPngMaxChunkData = 0x7fffffff;

// A 32-bit number as PNG stores it: most significant byte first.
void PutPngUint32(std::uint8_t* out, std::uint32_t value);

bool WritePngSignature(ByteSink& sink);

// `type` is four ASCII letters; `size` is at most kPngMaxChunkData.
bool WritePngChunk(ByteSink& sink, const char* type, const std::uint8_t* data, std::size_t size);

}  // namespace ulvenar
