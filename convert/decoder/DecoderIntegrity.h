// Whether the decoder beside the program is the one it was built with (and
// the writer program the one built with it): four
// bytes at fixed positions of the file's second kilobyte, then the SHA-256 of
// its whole contents, both read from the bundled copy when the program was
// configured. The four bytes alone let through a copy changed anywhere else
// (a camera's name in its table, a byte cut off, bytes appended).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Sha256.h"

namespace ulvenar {

struct DecoderSignature {
  std::array<std::uint16_t, 4> positions;  // inside the file's second 1024-byte block
  std::array<std::uint8_t, 4> values;
  Sha256Digest sha256;  // of the whole file
};

// The signature of the decoder bundled with this build.
DecoderSignature BundledDecoderSignature();

// True only when bytes 1024..2047 of the file can be read in one piece and all
// four positions hold their values. Never throws, never shows anything.
bool DecoderSignatureMatches(const std::string& decoderPath, const DecoderSignature& signature) noexcept;

// True only when the file's whole contents can be read and their SHA-256 is
// the signature's. Never throws, never shows anything.
bool DecoderContentsMatch(const std::string& decoderPath, const DecoderSignature& signature) noexcept;

// The same for any program the build bundles (the writer program): its whole
// contents must have `digest`.
bool ProgramContentsMatch(const std::string& programPath, const Sha256Digest& digest) noexcept;

}  // namespace ulvenar
