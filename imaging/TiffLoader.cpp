#include "TiffLoader.h"

#include <tiffio.h>

#include <cstring>
#include <mutex>

namespace ulvenar {

namespace {

void DropMessage(const char*, const char*, va_list) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

void SilenceTiffMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(DropMessage);
    TIFFSetWarningHandler(DropMessage);
  });
}

void SwapRedBlue(std::int32_t width, std::int32_t height, std::uint8_t* pixels) {
  if (width <= 0 || height <= 0) return;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = pixels + i * 4;
    const std::uint8_t first = p[0];
    p[0] = p[2];
    p[2] = first;
  }
}

Bitmap LoadTiffBitmap(const std::string& path) {
  SilenceTiffMessages();
  const std::string cannotOpen = "Unable to open file '" + path + "'";
  // "m" declines memory mapping: mapped pages would count against our memory budget.
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "rm"));
  if (!tiff) throw TiffLoadError(cannotOpen);

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    throw TiffLoadError(cannotOpen);
  }

  std::optional<Bitmap> bitmap = Bitmap::Allocate(width, height);
  if (!bitmap) throw TiffLoadError("Unable to create TBitmap buffer");

  // The reader delivers the bottom row first, which is exactly the bitmap's storage order.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height,
                                 reinterpret_cast<std::uint32_t*>(bitmap->Data()), ORIENTATION_BOTLEFT, 0)) {
    throw TiffLoadError(cannotOpen);
  }
  tiff.reset();
  SwapRedBlue(bitmap->Width(), bitmap->Height(), bitmap->Data());
  return std::move(*bitmap);
}

}  // namespace ulvenar
