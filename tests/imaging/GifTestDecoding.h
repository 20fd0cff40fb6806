// A strict reader for the GIF files our writer makes, written apart from the
// encoder: it checks the fixed layout byte by byte, gathers the sub-blocks and
// decodes the LZW codes with the usual decoder rules (the table lags the
// encoder's by one entry; the width grows when the next free code reaches the
// next power of two). Every deviation is reported as text, so a test can show
// what was wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Rgb.h"

namespace ulvenar::test {

struct LzwDecoding {
  std::string error;  // empty when the stream decoded cleanly
  std::vector<std::uint8_t> pixels;
  std::vector<int> codes;       // every code read, clear and end codes included
  std::vector<int> codeWidths;  // the width each code was read with
};

// Decodes 8-bit LZW data (minimum code size 8) up to its end code, which must
// come before the data runs out; only zero bits may follow it.
inline LzwDecoding DecodeLzw(const std::vector<std::uint8_t>& data) {
  LzwDecoding result;
  std::vector<std::vector<std::uint8_t>> table;
  auto reset = [&table] {
    table.assign(258, {});
    for (int i = 0; i < 256; ++i) table[i] = {static_cast<std::uint8_t>(i)};
  };
  reset();
  int width = 9;
  int previous = -1;
  std::size_t bit = 0;
  const std::size_t totalBits = data.size() * 8;
  for (;;) {
    if (bit + width > totalBits) {
      result.error = "data ends before the end code";
      return result;
    }
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    result.codes.push_back(code);
    result.codeWidths.push_back(width);
    if (code == 256) {
      reset();
      width = 9;
      previous = -1;
      continue;
    }
    if (code == 257) break;
    if (previous < 0) {
      if (code > 255) {
        result.error = "the first code after a clear is no pixel: " + std::to_string(code);
        return result;
      }
      result.pixels.push_back(static_cast<std::uint8_t>(code));
      previous = code;
      continue;
    }
    std::vector<std::uint8_t> entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[code];
      std::vector<std::uint8_t> added = table[previous];
      added.push_back(entry[0]);
      if (table.size() < 4096) table.push_back(added);
    } else if (code == static_cast<int>(table.size())) {
      entry = table[previous];
      entry.push_back(entry[0]);
      if (table.size() < 4096) table.push_back(entry);
    } else {
      result.error = "code " + std::to_string(code) + " is not yet in the table of " + std::to_string(table.size());
      return result;
    }
    result.pixels.insert(result.pixels.end(), entry.begin(), entry.end());
    previous = code;
    if (static_cast<int>(table.size()) == (1 << width) && width < 12) ++width;
  }
  if (totalBits - bit >= 8) {
    result.error = "whole bytes after the end code";
    return result;
  }
  for (; bit < totalBits; ++bit)
    if ((data[bit / 8] >> (bit % 8)) & 1) {
      result.error = "the last byte is not filled with zero bits";
      return result;
    }
  return result;
}

struct GifFile {
  std::string error;  // empty when the file has exactly the expected layout
  int width = 0;
  int height = 0;
  std::vector<Rgb> table;                  // all 256 entries of the local colour table
  std::vector<std::size_t> subBlockSizes;  // in file order
  std::vector<std::uint8_t> data;          // the sub-blocks' bytes joined
  LzwDecoding lzw;
  // Colour of pixel (x, y), top row first, through the file's own table.
  Rgb At(int x, int y) const { return table[lzw.pixels[static_cast<std::size_t>(y) * width + x]]; }
  std::uint8_t IndexAt(int x, int y) const { return lzw.pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline GifFile ParseGif(const std::vector<std::uint8_t>& bytes) {
  GifFile gif;
  std::size_t at = 0;
  auto fail = [&gif, &at](const std::string& what) {
    gif.error = what + " at byte " + std::to_string(at);
    return gif;
  };
  auto has = [&bytes, &at](std::size_t count) { return at + count <= bytes.size(); };
  auto u16 = [&bytes, &at] {
    const int value = bytes[at] | bytes[at + 1] << 8;
    at += 2;
    return value;
  };
  if (!has(13)) return fail("short header");
  if (std::string(bytes.begin(), bytes.begin() + 6) != "GIF87a") return fail("signature");
  at = 6;
  gif.width = u16();
  gif.height = u16();
  if (bytes[10] != 0x77 || bytes[11] != 0 || bytes[12] != 0) return fail("logical screen fields");
  at = 13;
  if (!has(10) || bytes[at] != 0x2C) return fail("image separator");
  ++at;
  if (u16() != 0 || u16() != 0) return fail("image position");
  if (u16() != gif.width || u16() != gif.height) return fail("image size differs from the screen");
  if (bytes[at++] != 0x87) return fail("image packed field");
  if (!has(768 + 1)) return fail("short colour table");
  for (int i = 0; i < 256; ++i, at += 3) gif.table.push_back(Rgb{bytes[at], bytes[at + 1], bytes[at + 2]});
  if (bytes[at++] != 8) return fail("minimum code size");
  for (;;) {
    if (!has(1)) return fail("data ends without a terminator");
    const std::size_t size = bytes[at++];
    if (size == 0) break;
    if (!gif.subBlockSizes.empty() && gif.subBlockSizes.back() != 255) return fail("a short sub-block before the last");
    if (!has(size)) return fail("sub-block runs past the end");
    gif.subBlockSizes.push_back(size);
    gif.data.insert(gif.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  if (!has(1) || bytes[at] != 0x3B) return fail("trailer");
  if (at + 1 != bytes.size()) return fail("bytes after the trailer");
  gif.lzw = DecodeLzw(gif.data);
  if (!gif.lzw.error.empty()) return fail("LZW: " + gif.lzw.error);
  if (gif.lzw.pixels.size() != static_cast<std::size_t>(gif.width) * gif.height)
    return fail("LZW data holds " + std::to_string(gif.lzw.pixels.size()) + " pixels");
  return gif;
}

}  // namespace ulvenar::test
