/*
 * Makes test pictures and turns them into TIFFs in two ways. The Write functions go through
 * libtiff and throw when it reports a failure; BuildClassicRgbTiff lays the bytes out itself, so a
 * directory can lack its size or claim strips that the data does not fill. RgbImage holds three
 * bytes per pixel, top row first, and supplies the pixels for both ways and for MakeBitmap.
 * StripExtents and SetStripOffset work on finished TIFFs: one reads where the strips lie, the
 * other redirects one of them.
 */
#include "TiffFixtures.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ulvenar::test {

namespace {

// Lets a unique_ptr close the TIFF on each way out, including a throw.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Low byte first, to match the "II" header: 0x1234 is stored as 34 12.
void PutShort(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLong(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutShort(out, static_cast<std::uint16_t>(value));
  PutShort(out, static_cast<std::uint16_t>(value >> 16));
}

// One uncompressed, contiguous 8-bit RGB image: directory at offset 8, then
// the values that do not fit in an entry, then the strips back to back.
std::vector<std::uint8_t> BuildClassicRgbTiff(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                              std::uint32_t rowsPerStrip, const std::vector<std::uint32_t>& stripBytes,
                                              const std::vector<std::uint8_t>& pixels, std::uint32_t gapBytes = 0) {
  // stripBytes holds what the directory claims for each strip and needs at least one element;
  // pixels holds what is really there and may be shorter. The positions below are worked out
  // before any byte is written, so the writing further down must keep exactly this order and these
  // sizes.
  constexpr std::uint16_t kShort = 3, kLong = 4;
  const std::uint32_t strips = static_cast<std::uint32_t>(stripBytes.size());
  // Eight entries are written in every case; width and height add one each when given.
  const std::uint16_t entries = static_cast<std::uint16_t>(8 + (width ? 1 : 0) + (height ? 1 : 0));
  // The header takes 8 bytes, the entry count 2, each entry 12 and the offset of the next
  // directory 4. With both sizes given there are 10 entries, so this is 8 + 2 + 120 + 4 = 134.
  const std::uint32_t afterDirectory = 8 + 2 + 12u * entries + 4;
  const std::uint32_t bitsAt = afterDirectory;
  // Three 16-bit values take 6 bytes and 2 more are filler. From 134 this gives 142.
  const std::uint32_t offsetsAt = bitsAt + 6 + 2;  // kept even
  // A single strip's offset and byte count fit inside their entries, so the two tables exist only
  // for more strips. With three strips they start at 142 and 154, and the pixels at 166; with one
  // strip the pixels start at 142.
  const std::uint32_t countsAt = offsetsAt + (strips > 1 ? 4 * strips : 0);
  const std::uint32_t pixelsAt = countsAt + (strips > 1 ? 4 * strips : 0);

  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  PutLong(out, 8);
  PutShort(out, entries);
  auto entry = [&out](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    PutShort(out, tag);
    PutShort(out, type);
    PutLong(out, count);
    // The last four bytes of an entry hold the value itself when it fits, otherwise the file
    // offset of the values. A lone SHORT fills the first two of them and is padded with zeros.
    if (type == kShort && count == 1) {
      PutShort(out, static_cast<std::uint16_t>(value));
      PutShort(out, 0);
    } else {
      PutLong(out, value);
    }
  };
  // TIFF requires the entries in ascending order of tag, so a new one has to go in at its place,
  // and the count above has to grow with it.
  if (width) entry(256, kLong, 1, *width);
  if (height) entry(257, kLong, 1, *height);
  // Three SHORTs do not fit in four bytes, so this entry points to the values written after the
  // directory.
  entry(258, kShort, 3, bitsAt);
  entry(259, kShort, 1, 1);  // no compression
  entry(262, kShort, 1, 2);  // RGB
  entry(273, kLong, strips, strips > 1 ? offsetsAt : pixelsAt);
  entry(277, kShort, 1, 3);
  entry(278, kLong, 1, rowsPerStrip);
  entry(279, kLong, strips, strips > 1 ? countsAt : stripBytes[0]);
  entry(284, kShort, 1, 1);  // contiguous
  PutLong(out, 0);           // no further directory
  for (int i = 0; i < 3; ++i) PutShort(out, 8);
  // The filler counted in offsetsAt.
  PutShort(out, 0);
  if (strips > 1) {
    // Claims of gigabytes would wrap a 32-bit offset back into the file; they stop short of 4 GiB instead.
    std::uint64_t offset = pixelsAt;
    for (std::uint32_t bytes : stripBytes) {
      // With the pixels at 166 and three strips that claim 3,000,000,000 bytes each, the offsets
      // are 166, 3,000,000,166 and, in place of 6,000,000,166, the cap 0xFFFFFF00.
      PutLong(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xFFFFFF00u)));
      offset += std::uint64_t{bytes} + gapBytes;
    }
    for (std::uint32_t bytes : stripBytes) PutLong(out, bytes);
  }
  std::size_t from = 0;
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    // The gap goes before each strip but the first, just as the offsets above count it.
    if (strip > 0) out.insert(out.end(), gapBytes, 0xEE);
    // Copies no more than is left, so claims of 100 and 100 over 150 bytes of pixels write 100 and
    // then 50. The directory keeps the claimed counts, and the file simply ends early.
    const std::size_t bytes = std::min<std::size_t>(stripBytes[strip], pixels.size() - from);
    out.insert(out.end(), pixels.begin() + from, pixels.begin() + from + bytes);
    from += bytes;
  }
  return out;
}

}  // namespace

RgbImage RgbImage::Filled(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  RgbImage image{width, height, {}};
  // Widened before multiplying, so the product is not computed in int.
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.Set(x, y, red, green, blue);
  return image;
}

// The left half, rounded up, is red, and the rest and the whole bottom row are blue. At 5 by 4,
// columns 0 to 2 are red in rows 0 to 2, while columns 3 and 4 and row 3 are blue. The picture is
// uneven in both directions, so a flip shows.
RgbImage RgbImage::RedOnBlue(int width, int height) {
  RgbImage image = Filled(width, height, 255, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x >= (width + 1) / 2 || y == height - 1) image.Set(x, y, 0, 0, 255);
  return image;
}

// The bytes depend only on the size and the seed, so a test gets the same picture on each run.
RgbImage RgbImage::Noise(int width, int height, std::uint32_t seed) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // Zero would stay zero through all the shifts and give a black picture, so seed 0 gives the same
  // picture as seed 1.
  std::uint32_t state = seed ? seed : 1;
  for (auto& byte : image.rgb) {
    // From state 1 the three steps give 0x2001, 0x2001 and 0x42021, whose top byte, 0, is the
    // first one stored.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

void RgbImage::Set(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Both coordinates must lie inside the image. In a picture 5 wide, x = 2 and y = 1 give byte (5
  // + 2) * 3 = 21.
  std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  p[0] = red;
  p[1] = green;
  p[2] = blue;
}

Bitmap MakeBitmap(const RgbImage& image) {
  auto bitmap = Bitmap::Allocate(image.width, image.height);
  if (!bitmap) throw std::runtime_error("cannot allocate test bitmap");
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = bitmap->Row(y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      // The bitmap stores blue first and a fourth byte of 255, so red 1, green 2, blue 3 becomes
      // 3, 2, 1, 255.
      row[x * 4 + 0] = p[2];
      row[x * 4 + 1] = p[1];
      row[x * 4 + 2] = p[0];
      row[x * 4 + 3] = 255;
    }
  }
  // Returning *bitmap without the move would copy the Bitmap, because the local variable is its
  // holder and not the Bitmap itself.
  return std::move(*bitmap);
}

// Writes the same picture whatever the layout. Errors in the loops are kept in ok and thrown only
// after TIFFClose, since the handle here is a plain pointer that nothing else would close.
void WriteRgbTiff(const std::string& path, const RgbImage& image, const TiffLayout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("cannot create " + path);
  // Zero or less means one strip for the whole picture.
  const int rowsPerStrip = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : image.height;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  // Bottom-left orientation stores the bottom row first.
  const bool bottomUp = layout.orientation == ORIENTATION_BOTLEFT;
  bool ok = true;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(image.width) * 3);
  const int planes = layout.separatePlanes ? 3 : 1;
  // Separate planes are stored one after another, so the plane is the outer loop: all red rows,
  // then green, then blue. Contiguous data makes a single pass.
  for (int plane = 0; plane < planes && ok; ++plane) {
    for (int fileRow = 0; fileRow < image.height && ok; ++fileRow) {
      // With a height of 4, file row 0 takes picture row 3 and file row 3 takes picture row 0.
      const int y = bottomUp ? image.height - 1 - fileRow : fileRow;
      if (layout.separatePlanes) {
        // Picks one colour of each pixel, so only the first third of line is filled and written.
        for (int x = 0; x < image.width; ++x) line[x] = image.At(x, y)[plane];
      } else {
        std::memcpy(line.data(), image.At(0, y), line.size());
      }
      ok = TIFFWriteScanline(tiff, line.data(), static_cast<std::uint32_t>(fileRow),
                             static_cast<std::uint16_t>(plane)) == 1;
    }
  }
  TIFFClose(tiff);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace ulvenar::test

namespace ulvenar::test {

void WriteRgbTiffPages(const std::string& path, const std::vector<RgbImage>& pages) {
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) throw std::runtime_error("cannot create " + path);
  for (const RgbImage& page : pages) {
    // The tags belong to one directory, so they have to be set again for each page.
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height));
    for (int y = 0; y < page.height; ++y) {
      // libtiff takes a non-const buffer, hence the cast.
      if (TIFFWriteScanline(tiff.get(), const_cast<std::uint8_t*>(page.At(0, y)), static_cast<std::uint32_t>(y), 0) !=
          1)
        throw std::runtime_error("cannot write " + path);
    }
    // Finishes this page and starts an empty directory for the next one.
    if (!TIFFWriteDirectory(tiff.get())) throw std::runtime_error("cannot write " + path);
  }
}

// Writes samples as the caller packed them, so rows must already have the byte layout that the
// tags describe. The sizes of colormap and rows are checked before anything is copied from them.
void WriteTiff(const std::string& path, const TiffSamples& picture) {
  // "w8" makes libtiff write a BigTIFF, with 64-bit offsets.
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), picture.bigTiff ? "w8" : "w"));
  if (!tiff) throw std::runtime_error("cannot create " + path);
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, picture.bitsPerSample);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, picture.samplesPerPixel);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, picture.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (picture.tileSize > 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(picture.tileSize));
    TIFFSetField(t, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(picture.tileSize));
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 static_cast<std::uint32_t>(picture.rowsPerStrip > 0 ? picture.rowsPerStrip : picture.height));
  }
  // Zero is a valid type of extra sample, so only a negative value leaves the tag out.
  if (picture.extraSample >= 0) {
    const std::uint16_t type = static_cast<std::uint16_t>(picture.extraSample);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &type);
  }
  if (!picture.colormap.empty()) {
    // With 8 bits there are 256 entries, so the colormap needs 768 values: all reds, then all
    // greens, then all blues. libtiff takes the three parts as separate pointers and copies them,
    // so map may end with this block.
    const std::size_t entries = std::size_t{1} << picture.bitsPerSample;
    if (picture.colormap.size() != 3 * entries) throw std::runtime_error("colormap needs 3 * 2^bits values");
    std::vector<std::uint16_t> map = picture.colormap;
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
  }
  // Rows are padded to a whole byte: 10 pixels of one 1-bit sample give (10 + 7) / 8 = 2 bytes.
  const std::size_t rowBytes =
      (static_cast<std::size_t>(picture.width) * picture.samplesPerPixel * picture.bitsPerSample + 7) / 8;
  if (picture.rows.size() != rowBytes * picture.height) throw std::runtime_error("rows do not match the size");
  if (picture.tileSize > 0) {
    // Whole bytes per pixel only; tiles reaching past the picture are padded with zeros.
    const std::size_t pixelBytes = static_cast<std::size_t>(picture.samplesPerPixel) * picture.bitsPerSample / 8;
    const std::size_t side = static_cast<std::size_t>(picture.tileSize);
    std::vector<std::uint8_t> tile(side * side * pixelBytes);
    // A picture of 20 by 20 with tiles of 16 gets four tiles, at 0 and 16 in each direction; the
    // one at left 16, top 0 takes 4 columns and 16 rows from the picture.
    for (int top = 0; top < picture.height; top += picture.tileSize) {
      for (int left = 0; left < picture.width; left += picture.tileSize) {
        // The buffer is reused, so without this an edge tile would carry pixels of the tile before
        // it.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::size_t y = 0; y < side && top + y < static_cast<std::size_t>(picture.height); ++y) {
          const std::size_t columns = std::min(side, static_cast<std::size_t>(picture.width - left));
          // The target advances by a full tile row, even when fewer columns are copied.
          std::memcpy(tile.data() + y * side * pixelBytes,
                      picture.rows.data() + (top + y) * rowBytes + left * pixelBytes, columns * pixelBytes);
        }
        if (TIFFWriteTile(t, tile.data(), static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), 0, 0) < 0)
          throw std::runtime_error("cannot write " + path);
      }
    }
    // Written here and not left to TIFFClose, which returns nothing and so could not report a
    // failure.
    if (!TIFFWriteDirectory(t)) throw std::runtime_error("cannot write " + path);
    return;
  }
  std::vector<std::uint8_t> line(rowBytes);
  for (int y = 0; y < picture.height; ++y) {
    // picture is const and libtiff wants a writable buffer, so each row goes through a copy.
    std::memcpy(line.data(), picture.rows.data() + y * rowBytes, rowBytes);
    if (TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) != 1)
      throw std::runtime_error("cannot write " + path);
  }
  if (!TIFFWriteDirectory(t)) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> RgbTiffBytes(const RgbImage& image, int rowsPerStrip, int gapBytes) {
  const std::uint32_t height = static_cast<std::uint32_t>(image.height);
  const std::uint32_t rows = rowsPerStrip > 0 ? static_cast<std::uint32_t>(rowsPerStrip) : height;
  const std::uint32_t rowBytes = static_cast<std::uint32_t>(image.width) * 3;
  std::vector<std::uint32_t> stripBytes;
  // The last strip takes what is left: 5 rows of 12 bytes at 2 rows per strip give 24, 24 and 12.
  for (std::uint32_t top = 0; top < height; top += rows) stripBytes.push_back(std::min(rows, height - top) * rowBytes);
  return BuildClassicRgbTiff(static_cast<std::uint32_t>(image.width), height, rows, stripBytes, image.rgb,
                             static_cast<std::uint32_t>(gapBytes));
}

std::vector<std::uint8_t> RgbTiffDirectoryBytes(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                                const StripClaim& strips) {
  // With no rows per strip given, the tag takes the height, or 1 if there is none.
  const std::uint32_t rows = strips.rowsPerStrip > 0 ? strips.rowsPerStrip : height.value_or(1);
  // In 64 bits: a height near 2^32 would wrap the rounding up to no strip at all.
  const std::uint64_t count =
      strips.rowsPerStrip > 0 && height.value_or(0) > 0 ? (std::uint64_t{*height} + rows - 1) / rows : 1;
  std::vector<std::uint8_t> pixels(strips.presentBytes);
  // Cycles through 10, 20 and so on to 250, so no byte that is present is zero.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(10 * (i % 25 + 1));
  // Every strip claims the same size, including a last one with fewer rows.
  const std::vector<std::uint32_t> stripBytes(static_cast<std::size_t>(count), strips.bytesPerStrip);
  return BuildClassicRgbTiff(width, height, rows, stripBytes, pixels);
}

std::vector<StripExtent> StripExtents(const std::string& path) {
  // "c": the strips as the file has them, not as libtiff would split them.
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "rc"));
  if (!tiff) throw std::runtime_error("cannot open " + path);
  std::vector<StripExtent> extents;
  for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff.get()); ++strip)
    extents.push_back({TIFFGetStrileOffset(tiff.get(), strip), TIFFGetStrileByteCount(tiff.get(), strip)});
  return extents;
}

// Points one strip of a classic little-endian TIFF elsewhere by overwriting its offset in place;
// the length of the file and everything else stay as they were. All checks come before the first
// write, so the bytes are unchanged when it throws.
void SetStripOffset(std::vector<std::uint8_t>& tiffBytes, std::uint32_t strip, std::uint32_t offset) {
  // Reads size bytes with the low byte first: 34 12 gives 0x1234.
  const auto get = [&tiffBytes](std::size_t at, int size) {
    if (at + size > tiffBytes.size()) throw std::runtime_error("the TIFF ends inside its directory");
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | tiffBytes[at + i];
    return value;
  };
  if (get(0, 2) != 0x4949 || get(2, 2) != 42) throw std::runtime_error("not a classic little-endian TIFF");
  const std::uint32_t directory = get(4, 4);
  const std::uint32_t entries = get(directory, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries follow the 2-byte count and take 12 bytes each, so entry 5 of a directory at 8
    // starts at 8 + 2 + 60 = 70.
    const std::size_t entry = directory + 2 + 12 * std::size_t{i};
    if (get(entry, 2) != 273) continue;  // StripOffsets
    const std::uint32_t type = get(entry + 2, 2);
    const std::uint32_t count = get(entry + 4, 4);
    // Type 3 is SHORT, 2 bytes; the check below lets only type 4, LONG, pass besides it.
    const int size = type == 3 ? 2 : 4;
    if (strip >= count || (type != 3 && type != 4)) throw std::runtime_error("no such strip offset");
    if (size == 2 && offset > 0xFFFF) throw std::runtime_error("the offset does not fit a SHORT");
    // Up to four bytes of offsets lie in the entry itself, so strip 1 of two SHORTs is at entry +
    // 10. Otherwise the entry holds the position of a table: strip 2 of three LONGs is 8 bytes
    // into it.
    const std::size_t at = count * size <= 4 ? entry + 8 + strip * size : get(entry + 8, 4) + std::size_t{strip} * size;
    get(at, size);  // inside the file
    for (int b = 0; b < size; ++b) tiffBytes[at + b] = static_cast<std::uint8_t>(offset >> (8 * b));
    return;
  }
  throw std::runtime_error("the directory has no strip offsets");
}

}  // namespace ulvenar::test
