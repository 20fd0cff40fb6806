// SHA-256 (FIPS 180-4) of bytes and of a file's whole contents: how the
// program tells that a program it ships beside itself is the very file the
// build recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ulvenar {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, std::size_t size);
  // The digest of everything added; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;
  std::uint64_t totalBytes_ = 0;
};

Sha256Digest Sha256Of(const void* data, std::size_t size);

// The digest of the file's contents, read to its end; nothing when it cannot
// be opened or read. A FIFO or a device in its place is not read (nothing).
std::optional<Sha256Digest> Sha256OfFile(const std::string& path) noexcept;

// 64 lower-case hexadecimal digits.
std::string HexDigits(const Sha256Digest& digest);

}  // namespace ulvenar
