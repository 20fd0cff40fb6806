/*
 * Produces one zlib stream from blocks that several threads deflate independently. A worker claims
 * the next block number, fills and compresses that block and leaves the piece in a shared queue;
 * the calling thread takes pieces off the front, writes them and folds their checksums into one. A
 * single mutex guards the queue and its counters: a finished piece wakes the writer, a collected
 * one gives the workers room. The header goes out before any worker starts, the trailer after all
 * have joined and only if every piece succeeded.
 */
#include "ParallelDeflate.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ulvenar {
namespace {

constexpr std::size_t kDictionaryBytes = std::size_t{32} * 1024;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;

struct Piece {
  std::vector<std::uint8_t> deflated;
  std::uint32_t adler = 1;
  std::size_t length = 0;
  bool ready = false;
  bool failed = false;
};

// Deflates one block as part of a larger stream. False on any zlib failure.
bool DeflateBlock(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& data, int level, bool last,
                  Piece& piece) {
  if (data.size() > UINT_MAX || before.size() > kDictionaryBytes) return false;
  z_stream stream{};
  // Negative window bits select raw deflate, without a header or checksum per piece, so that the
  // pieces can be joined between one header and one trailer.
  if (deflateInit2(&stream, level, Z_DEFLATED, -kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // `before` must be the bytes directly preceding this block in the uncompressed stream: matches
  // may point into it, and a decoder resolves them against its own earlier output.
  bool ok = before.empty() || deflateSetDictionary(&stream, before.data(), static_cast<uInt>(before.size())) == Z_OK;
  // deflateBound covers a finished stream; a sync flush adds its empty stored block.
  piece.deflated.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  stream.next_in = const_cast<Bytef*>(data.data());  // zlib only reads its input
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = piece.deflated.data();
  stream.avail_out = static_cast<uInt>(piece.deflated.size());
  if (ok) {
    // A sync flush ends on a byte boundary without marking the stream's end, so the next piece can
    // follow directly; only the last block may finish it.
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = (last ? result == Z_STREAM_END : result == Z_OK) && stream.avail_in == 0;
  }
  piece.deflated.resize(piece.deflated.size() - stream.avail_out);
  deflateEnd(&stream);
  piece.adler = static_cast<std::uint32_t>(adler32(1L, data.data(), static_cast<uInt>(data.size())));
  piece.length = data.size();
  return ok;
}

// Blocks handed out in order, their pieces collected in order; workers run
// at most `window` blocks ahead of the piece being written.
class Pipeline {
 public:
  Pipeline(const DeflateBlocks& blocks, int level, std::size_t window)
      : blocks_(blocks), level_(level), window_(window) {}

  void Work() {
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> data;
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Bounds the memory held in finished pieces: with a window of 8 and 3 pieces collected,
        // block 10 may start but block 11 waits.
        roomForMore_.wait(lock, [&] { return stopped_ || next_ >= blocks_.count || next_ < written_ + window_; });
        if (stopped_ || next_ >= blocks_.count) return;
        index = next_++;
        pieces_.emplace_back();
      }
      Piece piece;
      bool ok = true;
      // An exception leaving the thread would end the program, and a piece never marked ready
      // would keep Drain() waiting forever, so it becomes a failed piece.
      try {
        blocks_.fill(index, before, data);
        ok = DeflateBlock(before, data, level_, index + 1 == blocks_.count, piece);
      } catch (...) {
        ok = false;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Slots are appended in the same locked step that claims the number, so block 7 sits in
        // slot 2 once 5 pieces are collected. `written_` may have moved meanwhile, hence the
        // subtraction here.
        Piece& slot = pieces_[index - written_];
        slot = std::move(piece);
        slot.ready = true;
        slot.failed = !ok;
      }
      pieceReady_.notify_all();
    }
  }

  // On the caller's thread: each piece in order to `write`.
  bool Drain(const std::function<bool(const std::uint8_t*, std::size_t)>& write, std::uint32_t& adler) {
    for (std::size_t index = 0; index < blocks_.count; ++index) {
      Piece piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        pieceReady_.wait(lock, [&] { return !pieces_.empty() && pieces_.front().ready; });
        piece = std::move(pieces_.front());
        pieces_.pop_front();
        ++written_;
      }
      roomForMore_.notify_all();
      if (piece.failed) return false;
      adler = static_cast<std::uint32_t>(adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length)));
      if (!piece.deflated.empty() && !write(piece.deflated.data(), piece.deflated.size())) return false;
    }
    return true;
  }

  void Stop() {
    {
      // Set under the lock, so a worker between testing the condition and going to sleep cannot
      // miss the wake-up.
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    roomForMore_.notify_all();
  }

 private:
  const DeflateBlocks& blocks_;
  int level_;
  std::size_t window_;
  std::mutex mutex_;
  std::condition_variable roomForMore_;
  std::condition_variable pieceReady_;
  std::deque<Piece> pieces_;  // from the next piece to write on
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  bool stopped_ = false;
};

}  // namespace

unsigned EveryCore() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the cores this thread may run on, which can be fewer than the machine has.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

bool WriteZlibStreamInParallel(const DeflateBlocks& blocks, int level,
                               const std::function<bool(const std::uint8_t* bytes, std::size_t size)>& write,
                               unsigned workers) noexcept {
  if (blocks.count == 0 || level < 1 || level > 9) return false;
  try {
    // The header zlib writes for a 32 KiB window at this level, no dictionary.
    const std::uint8_t levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    std::uint8_t header[2] = {0x78, static_cast<std::uint8_t>(levelFlags << 6)};
    // The two bytes, read as a big-endian number, must be a multiple of 31. At level 6, 0x7880
    // leaves 3, so 28 is added, giving 0x789C.
    header[1] = static_cast<std::uint8_t>(header[1] + (31 - (header[0] * 256 + header[1]) % 31) % 31);
    if (!write(header, sizeof header)) return false;

    const unsigned count = std::max(workers, 1u);
    Pipeline pipeline(blocks, level, 2 * static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    bool ok = true;
    try {
      for (unsigned i = 0; i < count; ++i) threads.emplace_back([&pipeline] { pipeline.Work(); });
    } catch (...) {
      ok = false;  // no thread: nothing would ever be deflated
    }
    std::uint32_t adler = 1;
    ok = ok && !threads.empty() && pipeline.Drain(write, adler);
    // After a failed Drain() workers may be waiting for room that never comes; without this the
    // joins would hang.
    pipeline.Stop();
    for (std::thread& thread : threads) thread.join();
    if (!ok) return false;
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                     static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    return write(trailer, sizeof trailer);
  } catch (...) {
    return false;
  }
}

}  // namespace ulvenar
