// ulvenar-loadfloor INPUT.tiff
//
// The floor our TIFF load is measured against: the least a plain libtiff
// program does to hold a TIFF's pixels as one RGBA raster. It opens the file
// with libtiff's defaults, reads the first image with TIFFReadRGBAImage into a
// single uninitialised buffer and exits. Exit status: 0 read, 1 the file could
// not be read, 2 bad arguments.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ulvenar-loadfloor INPUT.tiff\n");
    return 2;
  }
  TIFF* tiff = TIFFOpen(argv[1], "r");
  if (tiff == nullptr) return 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) {
    TIFFClose(tiff);
    return 1;
  }
  // Both dimensions are 32-bit, so their product fits 64 bits; the buffer is
  // left uninitialised so that no extra pass over it is counted.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(pixels);
  const int read = TIFFReadRGBAImage(tiff, width, height, raster.get(), 0);
  TIFFClose(tiff);
  return read ? 0 : 1;
}
