/*
 * Turns 8-bit pixels into packed LZW codes and hands them to a sink in chunks. Encode() can be
 * called row after row, because the current string, the table and the unfinished bits carry over
 * between calls; Finish() then ends the stream. Pixels 5, 5, 5 come out as codes 256, 5, 258, 257.
 * A failed write is remembered, and later calls return false.
 */
#include "Lzw.h"

#include <algorithm>

namespace ulvenar {

namespace {

// Bytes gathered before they go to the sink; the buffer has room for the few
// more that the codes after the last check (and the end) can add.
constexpr std::size_t kChunkBytes = 16384;

std::size_t Slot(std::uint32_t key) { return (key * 0x9E3779B1u) >> 19; }  // top 13 bits: 0..8191

}  // namespace

LzwEncoder::LzwEncoder(ByteSink& out) : out_(out), table_(kTableSize, kEmpty), bytes_(kChunkBytes + 16) {}

void LzwEncoder::ResetTable() {
  std::fill(table_.begin(), table_.end(), kEmpty);
  nextFree_ = kFirstFreeCode;
  width_ = 9;
}

void LzwEncoder::WriteCode(int code) {
  bitBuffer_ |= static_cast<std::uint64_t>(code) << bitCount_;
  bitCount_ += width_;
  if (bitCount_ >= 32) {
    const auto word = static_cast<std::uint32_t>(bitBuffer_);
    bytes_[byteCount_] = static_cast<std::uint8_t>(word);
    bytes_[byteCount_ + 1] = static_cast<std::uint8_t>(word >> 8);
    bytes_[byteCount_ + 2] = static_cast<std::uint8_t>(word >> 16);
    bytes_[byteCount_ + 3] = static_cast<std::uint8_t>(word >> 24);
    byteCount_ += 4;
    bitBuffer_ >>= 32;
    bitCount_ -= 32;
  }
  // Tested before Encode() numbers the new string, so the width lags one code behind: after string
  // 511 is added, the next code still takes 9 bits, and only the one after it takes 10.
  if (nextFree_ > (1 << width_) - 1 && width_ < kMaxCodeWidth) ++width_;
}

bool LzwEncoder::FlushBytes() {
  if (byteCount_ > 0 && !failed_ && !out_.Write(bytes_.data(), byteCount_)) failed_ = true;
  byteCount_ = 0;
  return !failed_;
}

bool LzwEncoder::Encode(const std::uint8_t* pixels, std::size_t count) {
  if (failed_) return false;
  std::size_t i = 0;
  if (count > 0 && !started_) {
    started_ = true;
    WriteCode(kClearCode);
    current_ = pixels[0];
    i = 1;
  }
  int current = current_;
  for (; i < count; ++i) {
    const std::uint32_t pixel = pixels[i];
    const std::uint32_t key = (static_cast<std::uint32_t>(current) << 8) | pixel;
    std::size_t slot = Slot(key);
    // At most 3837 strings (258 to 4094) share the 8192 slots, so a probe ends at its key or at an
    // empty slot.
    for (;;) {
      const std::uint32_t entry = table_[slot];
      if (entry == kEmpty) break;
      if ((entry >> 12) == key) break;
      slot = (slot + 1) & (kTableSize - 1);
    }
    if (table_[slot] != kEmpty) {
      current = static_cast<int>(table_[slot] & 0xFFF);
      continue;
    }
    WriteCode(current);
    if (nextFree_ < kClearAtCode) {
      table_[slot] = (key << 12) | static_cast<std::uint32_t>(nextFree_);
      ++nextFree_;
    } else {
      // Must precede the reset, so that the clear code still goes out at the old width.
      WriteCode(kClearCode);
      ResetTable();
    }
    current = static_cast<int>(pixel);
    // Two codes add at most 8 bytes: flush before the chunk could overflow.
    if (byteCount_ >= kChunkBytes && !FlushBytes()) return false;
  }
  current_ = current;
  return true;
}

bool LzwEncoder::Finish() {
  if (failed_) return false;
  if (!started_) {
    started_ = true;
    WriteCode(kClearCode);
  }
  if (current_ >= 0) WriteCode(current_);
  WriteCode(kEndCode);
  // The count can end below zero, as in 10, 2, -6, hence the reset after the loop.
  for (; bitCount_ > 0; bitCount_ -= 8) {
    bytes_[byteCount_++] = static_cast<std::uint8_t>(bitBuffer_);
    bitBuffer_ >>= 8;
  }
  bitCount_ = 0;
  return FlushBytes();
}

}  // namespace ulvenar
