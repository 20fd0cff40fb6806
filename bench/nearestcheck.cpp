// ulvenar-nearest-check INPUT.tiff OUTPUT.bmp
//
// Checks an 8- or 4-bit BMP made from INPUT against the nearest-colour rule on
// its own colour table: every pixel must be the entry with the smallest squared
// difference of red, green and blue to the input pixel, the lowest index among
// equals. The search here is a plain scan of the table, remembered per colour,
// so it shares nothing with the writer's accelerated search. Prints how many
// pixels break the rule. Exit status: 0 none, 1 some, 2 unreadable or
// mismatched files, or bad arguments.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> abgr;  // TIFFReadRGBAImage's order: bottom row first
};

bool ReadTiff(const char* path, Picture& picture) {
  TIFF* tiff = TIFFOpen(path, "r");
  if (tiff == nullptr) return false;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &picture.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &picture.height);
  picture.abgr.resize(static_cast<std::size_t>(picture.width) * picture.height);
  const bool read =
      !picture.abgr.empty() && TIFFReadRGBAImage(tiff, picture.width, picture.height, picture.abgr.data(), 0);
  TIFFClose(tiff);
  return read;
}

struct IndexedBmp {
  std::int32_t width = 0;
  std::int32_t height = 0;  // positive: bottom row first
  int bitsPerPixel = 0;
  std::vector<std::uint8_t> table;  // blue, green, red, 0 per entry
  std::size_t pixelOffset = 0;
  std::size_t rowBytes = 0;
  std::vector<std::uint8_t> bytes;

  std::size_t Entries() const { return table.size() / 4; }
  // Row counted from the bottom, as stored.
  int Index(std::size_t storedRow, std::size_t x) const {
    const std::uint8_t* row = bytes.data() + pixelOffset + storedRow * rowBytes;
    if (bitsPerPixel == 8) return row[x];
    return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
  }
};

std::uint32_t Little(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

bool ReadBmp(const char* path, IndexedBmp& bmp) {
  std::ifstream file(path, std::ios::binary);
  bmp.bytes.assign(std::istreambuf_iterator<char>(file), {});
  const auto& b = bmp.bytes;
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Little(b, 14, 4) < 40 || Little(b, 30, 4) != 0) return false;
  bmp.width = static_cast<std::int32_t>(Little(b, 18, 4));
  bmp.height = static_cast<std::int32_t>(Little(b, 22, 4));
  bmp.bitsPerPixel = static_cast<int>(Little(b, 28, 2));
  if (bmp.width <= 0 || bmp.height <= 0 || (bmp.bitsPerPixel != 8 && bmp.bitsPerPixel != 4)) return false;
  std::size_t entries = Little(b, 46, 4);
  if (entries == 0) entries = std::size_t{1} << bmp.bitsPerPixel;
  const std::size_t tableAt = 14 + Little(b, 14, 4);
  if (entries > (std::size_t{1} << bmp.bitsPerPixel) || tableAt + 4 * entries > b.size()) return false;
  bmp.table.assign(b.begin() + static_cast<std::ptrdiff_t>(tableAt),
                   b.begin() + static_cast<std::ptrdiff_t>(tableAt + 4 * static_cast<std::size_t>(entries)));
  bmp.pixelOffset = Little(b, 10, 4);
  bmp.rowBytes = (static_cast<std::size_t>(bmp.width) * bmp.bitsPerPixel + 31) / 32 * 4;
  return bmp.pixelOffset + bmp.rowBytes * bmp.height <= b.size();
}

int NearestByScan(const IndexedBmp& bmp, int red, int green, int blue) {
  int best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < bmp.Entries(); ++i) {
    const int db = bmp.table[4 * i] - blue;
    const int dg = bmp.table[4 * i + 1] - green;
    const int dr = bmp.table[4 * i + 2] - red;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ulvenar-nearest-check INPUT.tiff OUTPUT.bmp\n");
    return 2;
  }
  TIFFSetWarningHandler(nullptr);
  Picture input;
  IndexedBmp bmp;
  if (!ReadTiff(argv[1], input)) {
    std::fprintf(stderr, "ulvenar-nearest-check: cannot read %s\n", argv[1]);
    return 2;
  }
  if (!ReadBmp(argv[2], bmp)) {
    std::fprintf(stderr, "ulvenar-nearest-check: %s is not an uncompressed 8- or 4-bit BMP\n", argv[2]);
    return 2;
  }
  if (static_cast<std::uint32_t>(bmp.width) != input.width || static_cast<std::uint32_t>(bmp.height) != input.height) {
    std::fprintf(stderr, "ulvenar-nearest-check: the sizes differ\n");
    return 2;
  }
  // The nearest entry of every 24-bit colour met so far: a photo repeats its
  // colours often enough that the scan runs once per distinct colour.
  std::vector<std::uint8_t> nearest(1 << 24);
  std::vector<bool> seen(1 << 24);
  std::uint64_t wrong = 0;
  for (std::size_t row = 0; row < input.height; ++row) {  // both stored bottom row first
    for (std::size_t x = 0; x < input.width; ++x) {
      const std::uint32_t pixel = input.abgr[row * input.width + x];
      const int red = TIFFGetR(pixel), green = TIFFGetG(pixel), blue = TIFFGetB(pixel);
      const std::uint32_t colour = static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
      if (!seen[colour]) {
        nearest[colour] = static_cast<std::uint8_t>(NearestByScan(bmp, red, green, blue));
        seen[colour] = true;
      }
      if (bmp.Index(row, x) != nearest[colour]) ++wrong;
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(wrong));
  return wrong == 0 ? 0 : 1;
}
