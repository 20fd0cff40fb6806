#include "TiffRgbaReader.h"

#include "TiffLoader.h"

namespace ulvenar {

bool RgbaReaderAccepts(TIFF* tiff) {
  char message[1024];
  return TIFFRGBAImageOK(tiff, message) != 0;
}

bool ReadRgbaRaster(TIFF* tiff, Bitmap& bitmap) {
  // The reader's bottom-left orientation delivers the bottom row first, which
  // is exactly the bitmap's storage order. Stop-on-error: without it a strip
  // that cannot be decoded leaves its rows black or stale and the reader
  // still reports success, and a damaged file would pass for a photo.
  if (!TIFFReadRGBAImageOriented(tiff, static_cast<std::uint32_t>(bitmap.Width()),
                                 static_cast<std::uint32_t>(bitmap.Height()),
                                 reinterpret_cast<std::uint32_t*>(bitmap.Data()), ORIENTATION_BOTLEFT, 1)) {
    return false;
  }
  SwapRedBlue(bitmap.Width(), bitmap.Height(), bitmap.Data());
  return true;
}

}  // namespace ulvenar
