// One zlib stream made on every core: the data comes in blocks, each block
// is deflated on its own (raw deflate, the given level, window 15, memory
// level 8, default strategy) primed with the 32 KiB of data before it as its
// dictionary and ended with a sync flush, the last with the stream's end.
// The pieces, joined behind one header (78 DA for levels 7 to 9) and followed
// by one Adler-32 over all the data, are one valid zlib stream whose
// back-references reach across blocks as a single deflate's would; only the
// block boundaries cost a few bytes.
//
// The stream is handed to `write` in order, piece by piece, on the caller's
// thread; a false from it stops everything. At most a few blocks per worker
// are held at once, so memory stays flat however large the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ulvenar {

struct DeflateBlocks {
  std::size_t count = 0;
  // Fills `data` with block `index`'s bytes and `before` with up to the last
  // 32 KiB of the bytes that precede the block (empty for the first). Called
  // from worker threads, several at a time: it must only read shared state.
  std::function<void(std::size_t index, std::vector<std::uint8_t>& before, std::vector<std::uint8_t>& data)> fill;
};

// False when `write` refused, or zlib, memory or a thread could not be had.
// Never throws.
bool WriteZlibStreamInParallel(const DeflateBlocks& blocks, int level,
                               const std::function<bool(const std::uint8_t* bytes, std::size_t size)>& write,
                               unsigned workers) noexcept;

// The number of workers that uses every core of this machine.
unsigned EveryCore() noexcept;

}  // namespace ulvenar
