/*
 * Compares a program file with what the build recorded, by a cheap look at four bytes or by a
 * digest of the whole file. The two checks are independent, and a file that cannot be opened or
 * read counts as a mismatch in both.
 */
#include "DecoderIntegrity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "DecoderSignature.h"

namespace ulvenar {
namespace {

constexpr std::size_t kSignatureBlockOffset = 1024;
constexpr std::size_t kSignatureBlockSize = 1024;

}  // namespace

DecoderSignature BundledDecoderSignature() {
  return {kDecoderSignaturePositions, kDecoderSignatureValues, kDecoderSha256};
}

bool DecoderSignatureMatches(const std::string& decoderPath, const DecoderSignature& signature) noexcept {
  // Positions index the block read below, so one of 1024 or more is refused before it can reach
  // past the array. Position 10 means file offset 1034.
  for (const auto position : signature.positions)
    if (position >= kSignatureBlockSize) return false;
  // Non-blocking, so that a FIFO in the decoder's place cannot stall the check.
  const int descriptor = ::open(decoderPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return false;
  unsigned char block[kSignatureBlockSize] = {};
  ssize_t got;
  do {
    got = ::pread(descriptor, block, sizeof block, kSignatureBlockOffset);
  } while (got < 0 && errno == EINTR);
  ::close(descriptor);
  // A file shorter than 2048 bytes gives a short read and fails here, before zeroes left in the
  // block could be compared.
  if (got != static_cast<ssize_t>(sizeof block)) return false;
  for (std::size_t i = 0; i < signature.positions.size(); ++i)
    if (block[signature.positions[i]] != signature.values[i]) return false;
  return true;
}

bool DecoderContentsMatch(const std::string& decoderPath, const DecoderSignature& signature) noexcept {
  return ProgramContentsMatch(decoderPath, signature.sha256);
}

bool ProgramContentsMatch(const std::string& programPath, const Sha256Digest& digest) noexcept {
  const std::optional<Sha256Digest> contents = Sha256OfFile(programPath);
  return contents && *contents == digest;
}

}  // namespace ulvenar
