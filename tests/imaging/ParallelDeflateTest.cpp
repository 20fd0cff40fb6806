// The parallel zlib stream against zlib's own inflate: whatever the block
// sizes and the number of workers, it inflates to exactly the data, carries
// the header and Adler-32 a single deflate would, comes out the same for any
// number of workers, and costs almost nothing in size against one deflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "ParallelDeflate.h"

namespace ulvenar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text-like data with long repeats across block boundaries and some noise.
Bytes SampleData(std::size_t size) {
  Bytes data(size);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so every run gets the same bytes. The state also
    // advances for the text bytes that don't use it.
    state = state * 1103515245u + 12345u;
    // Runs of 7000 bytes: 0 to 6999 are noise, 7000 to 20999 repeat the seven letters, and noise
    // returns at 21000.
    data[i] =
        (i / 7000) % 3 == 0 ? static_cast<std::uint8_t>(state >> 24) : static_cast<std::uint8_t>("ulvenar"[i % 7]);
  }
  return data;
}

DeflateBlocks SplitInto(const Bytes& data, std::size_t blockSize) {
  DeflateBlocks blocks;
  // Rounds up so that a short tail gets its own block: 300001 bytes in blocks of 65536 make 5, the
  // last of 37857 bytes.
  blocks.count = (data.size() + blockSize - 1) / blockSize;
  // Holds a reference to the data, so the vector must outlive the returned blocks; the block size
  // is copied.
  blocks.fill = [&data, blockSize](std::size_t index, Bytes& before, Bytes& block) {
    const std::size_t start = index * blockSize;
    const std::size_t end = std::min(start + blockSize, data.size());
    // The dictionary is at most the 32768 bytes before the block and may span several blocks. With
    // blocks of 5000, block 3 gets all 15000 earlier bytes, while block 7, starting at 35000, gets
    // those from 2232 on.
    const std::size_t from = start > 32768 ? start - 32768 : 0;
    before.assign(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(start));
    block.assign(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end));
  };
  return blocks;
}

Bytes Deflated(const DeflateBlocks& blocks, unsigned workers) {
  Bytes stream;
  // The sink appends without a lock, so it relies on its calls coming one at a time and in stream
  // order.
  EXPECT_TRUE(WriteZlibStreamInParallel(
      blocks, 7,
      [&stream](const std::uint8_t* bytes, std::size_t size) {
        stream.insert(stream.end(), bytes, bytes + size);
        return true;
      },
      workers));
  return stream;
}

Bytes Inflated(const Bytes& stream, std::size_t expectedSize) {
  // The spare byte lets a stream that inflates to one byte too many show up as a wrong size;
  // anything longer fails with Z_BUF_ERROR.
  Bytes out(expectedSize + 1);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

struct SplitCase {
  const char* name;
  std::size_t dataSize;
  std::size_t blockSize;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ParallelDeflateTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParallelDeflateTest, InflatesToTheDataWithAnyNumberOfWorkers) {
  const Bytes data = SampleData(GetParam().dataSize);
  const DeflateBlocks blocks = SplitInto(data, GetParam().blockSize);
  const Bytes one = Deflated(blocks, 1);
  // Two header bytes and four of Adler-32 are the least a zlib stream holds; stopping here also
  // guards the indexing below.
  ASSERT_GE(one.size(), 6u);
  EXPECT_EQ(one[0], 0x78);
  EXPECT_EQ(one[1], 0xDA);
  EXPECT_EQ(Inflated(one, data.size()), data);  // uncompress checks the Adler-32 too
  for (const unsigned workers : {2u, 3u, 8u}) EXPECT_EQ(Deflated(blocks, workers), one) << workers << " workers";
}

INSTANTIATE_TEST_SUITE_P(Splits, ParallelDeflateTest,
                         ::testing::Values(SplitCase{"one_block", 50000, 1 << 20},
                                           SplitCase{"blocks_smaller_than_the_dictionary", 100000, 5000},
                                           SplitCase{"blocks_larger_than_the_dictionary", 1 << 20, 100000},
                                           SplitCase{"a_short_last_block", 300001, 65536},
                                           SplitCase{"one_byte", 1, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelDeflateSizeTest, WithinHalfAPercentOfOneDeflate) {
  const Bytes data = SampleData(8 << 20);
  const Bytes parallel = Deflated(SplitInto(data, 1 << 20), 2);
  // compressBound gives the worst case, so compress2 cannot run out of room.
  Bytes serial(compressBound(static_cast<uLong>(data.size())));
  uLongf serialSize = static_cast<uLongf>(serial.size());
  ASSERT_EQ(compress2(serial.data(), &serialSize, data.data(), static_cast<uLong>(data.size()), 7), Z_OK);
  EXPECT_LE(static_cast<double>(parallel.size()), 1.005 * static_cast<double>(serialSize));
}

TEST(ParallelDeflateFailureTest, AWriteThatFailsStopsEverything) {
  const Bytes data = SampleData(1 << 20);
  for (const std::size_t failAt : {0u, 1u, 5u}) {
    std::size_t calls = 0;
    // The count is compared before it is raised: with failAt 1 the first write succeeds and the
    // second fails, leaving calls at 2.
    EXPECT_FALSE(WriteZlibStreamInParallel(
        SplitInto(data, 20000), 7, [&](const std::uint8_t*, std::size_t) { return calls++ < failAt; }, 4))
        << "failing at write " << failAt;
    EXPECT_EQ(calls, failAt + 1) << "nothing may be written after a failed write";
  }
}

TEST(ParallelDeflateFailureTest, RefusesNothingToCompressAndBadLevels) {
  const auto sink = [](const std::uint8_t*, std::size_t) { return true; };
  EXPECT_FALSE(WriteZlibStreamInParallel(DeflateBlocks{}, 7, sink, 2));
  const Bytes data = SampleData(100);
  // Levels 0 and 10 lie just outside 1 to 9. zlib itself accepts 0, as storing uncompressed, but
  // here it must be refused.
  EXPECT_FALSE(WriteZlibStreamInParallel(SplitInto(data, 10), 0, sink, 2));
  EXPECT_FALSE(WriteZlibStreamInParallel(SplitInto(data, 10), 10, sink, 2));
}

}  // namespace
}  // namespace ulvenar
