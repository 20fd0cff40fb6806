// The LZW compression of GIF image data for 8-bit pixels (minimum code size 8):
// clear code 256, end code 257, new strings numbered from 258; codes start 9
// bits wide, the first one written is the clear code. Right after a code is
// written the width grows by a bit, up to 12, once the next free code no longer
// fits; when the next free code would be 4095 a clear code is written instead of
// a new string and the table starts over at 9 bits. Codes are packed from the
// least significant bit up; Finish() zero-fills the last byte.
//
// The packed bytes go to a sink in chunks as they are made, without sub-block
// framing, so a picture can be compressed row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteSink.h"

namespace ulvenar {

class LzwEncoder {
 public:
  static constexpr int kClearCode = 256;
  static constexpr int kEndCode = 257;
  static constexpr int kFirstFreeCode = 258;
  static constexpr int kClearAtCode = 4095;
  static constexpr int kMaxCodeWidth = 12;

  explicit LzwEncoder(ByteSink& out);

  // Adds the next pixels; false once a write to the sink has failed.
  bool Encode(const std::uint8_t* pixels, std::size_t count);
  // Writes the current string's code and the end code and flushes every byte.
  bool Finish();

 private:
  void WriteCode(int code);
  void ResetTable();
  bool FlushBytes();

  ByteSink& out_;
  bool failed_ = false;
  bool started_ = false;
  int current_ = -1;  // code of the current string, -1 before the first pixel
  int nextFree_ = kFirstFreeCode;
  int width_ = 9;

  // Open addressing over (prefix code, pixel): an entry holds the 20-bit key in
  // its high bits and the string's code in its low 12; all ones is empty (the
  // code 4095 is never given to a string).
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::size_t kTableSize = 8192;  // keeps the load below one half
  std::vector<std::uint32_t> table_;

  std::uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::size_t byteCount_ = 0;
};

}  // namespace ulvenar
