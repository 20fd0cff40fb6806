// ulvenar-pngfloor INPUT.tiff OUTPUT
//
// The floor our PNG writer is measured against: the compression work a PNG of
// these settings cannot avoid. It reads the pixels of an 8-bit RGB contiguous
// TIFF straight from its strips (no RGBA raster), puts each row through the
// Sub filter behind its filter-type byte, deflates the rows at level 7 (window
// 15, memory level 8, default strategy) and writes the zlib stream to OUTPUT,
// with no PNG chunks around it. A PNG with the same settings carries exactly
// this stream in its IDAT chunks. Exit status: 0 written, 1 unreadable input or
// failed write, 2 bad arguments.
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr int kBytesPerPixel = 3;

// Rows of 3-byte pixels, top row first, or an empty vector if the TIFF is not
// 8-bit RGB with contiguous samples or cannot be read.
std::vector<std::uint8_t> ReadRgbRows(const char* path, std::uint32_t& width, std::uint32_t& height) {
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path, "r"));
  if (!tiff) return {};
  std::uint16_t bits = 0;
  std::uint16_t samples = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 || bits != 8 ||
      samples != kBytesPerPixel || planar != PLANARCONFIG_CONTIG) {
    return {};
  }
  const std::size_t total = static_cast<std::size_t>(width) * height * kBytesPerPixel;
  std::vector<std::uint8_t> rows(total);
  std::size_t filled = 0;
  for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tiff.get()) && filled < total; ++strip) {
    const tmsize_t got =
        TIFFReadEncodedStrip(tiff.get(), strip, rows.data() + filled, static_cast<tmsize_t>(total - filled));
    if (got < 0) return {};
    filled += static_cast<std::size_t>(got);
  }
  if (filled != total) return {};
  return rows;
}

bool WriteAll(std::FILE* file, const std::uint8_t* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, file) == count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ulvenar-pngfloor INPUT.tiff OUTPUT\n");
    return 2;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::vector<std::uint8_t> pixels = ReadRgbRows(argv[1], width, height);
  if (pixels.empty()) {
    std::fprintf(stderr, "ulvenar-pngfloor: %s is not a readable 8-bit RGB contiguous TIFF\n", argv[1]);
    return 1;
  }
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(argv[2], "wb"));
  if (!out) {
    std::fprintf(stderr, "ulvenar-pngfloor: cannot create %s\n", argv[2]);
    return 1;
  }

  z_stream stream{};
  if (deflateInit2(&stream, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
  std::vector<std::uint8_t> filtered(1 + rowBytes);
  std::vector<std::uint8_t> compressed(std::size_t{256} * 1024);
  bool ok = true;
  for (std::uint32_t y = 0; y <= height && ok; ++y) {
    const bool last = y == height;
    if (!last) {
      const std::uint8_t* row = pixels.data() + y * rowBytes;
      filtered[0] = 1;  // the Sub filter
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const std::uint8_t left = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        filtered[1 + i] = static_cast<std::uint8_t>(row[i] - left);
      }
      stream.next_in = filtered.data();
      stream.avail_in = static_cast<uInt>(filtered.size());
    }
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    do {
      stream.next_out = compressed.data();
      stream.avail_out = static_cast<uInt>(compressed.size());
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      ok = WriteAll(out.get(), compressed.data(), compressed.size() - stream.avail_out);
    } while (ok && (stream.avail_out == 0 || (last && result != Z_STREAM_END)));
  }
  deflateEnd(&stream);
  std::FILE* file = out.release();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "ulvenar-pngfloor: writing %s failed\n", argv[2]);
    std::remove(argv[2]);
  }
  return ok ? 0 : 1;
}
