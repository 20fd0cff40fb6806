// Whether the decoder beside the program is the one it was built with: four
// bytes at fixed positions of the file's second kilobyte, read from the
// bundled copy when the program was configured.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ulvenar {

struct DecoderSignature {
  std::array<std::uint16_t, 4> positions;  // inside the file's second 1024-byte block
  std::array<std::uint8_t, 4> values;
};

// The signature of the decoder bundled with this build.
DecoderSignature BundledDecoderSignature();

// True only when bytes 1024..2047 of the file can be read in one piece and all
// four positions hold their values. Never throws, never shows anything.
bool DecoderSignatureMatches(const std::string& decoderPath, const DecoderSignature& signature) noexcept;

}  // namespace ulvenar
