#include "TiffLoader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "TiffRgbaReader.h"
#include "TiffStripReader.h"

namespace ulvenar {

namespace {

void DropMessage(const char*, const char*, va_list) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff closes the descriptor it is given: it gets a copy of the caller's,
// read from the start. "m" declines memory mapping: mapped pages would count
// against our memory budget.
std::unique_ptr<TIFF, TiffCloser> OpenTiff(int fd, const std::string& name) {
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  TIFF* tiff = TIFFFdOpen(copy, name.c_str(), "rm");
  if (tiff == nullptr) ::close(copy);
  return std::unique_ptr<TIFF, TiffCloser>(tiff);
}

// The storage is fresh memory about to be written in full; faulting it in 4 KiB
// pages costs more than reading the file. Where the kernel offers transparent
// huge pages only on request, ask for them on the 2 MiB-aligned interior. A
// refusal changes nothing but speed.
void AdviseHugePages(std::uint8_t* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t start = (address + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (address + bytes) & ~(kHugePage - 1);
  // Offsets from the storage itself, not pointers made from integers.
  if (end > start) madvise(data + (start - address), end - start, MADV_HUGEPAGE);
}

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
    std::uint32_t pixel;
    std::memcpy(&pixel, pixels + i * 4, 4);
    pixel = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
    std::memcpy(pixels + i * 4, &pixel, 4);
  }
}

Bitmap LoadTiffBitmap(int fd, const std::string& name) {
  SilenceTiffMessages();
  const std::string cannotOpen = "Unable to open file '" + name + "'";
  std::unique_ptr<TIFF, TiffCloser> tiff = OpenTiff(fd, name);
  if (!tiff || TIFFIsBigTIFF(tiff.get())) throw TiffLoadError(cannotOpen);

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    throw TiffLoadError(cannotOpen);
  }
  // A picture the reader cannot convert would come out blank and pass for a
  // converted photo; refuse it before allocating anything.
  const bool decoderLayout = IsDecoderLayout(tiff.get());
  if (!decoderLayout && !RgbaReaderAccepts(tiff.get())) throw TiffLoadError(cannotOpen);

  std::optional<Bitmap> bitmap = Bitmap::Allocate(width, height);
  if (!bitmap) throw TiffLoadError("Unable to create TBitmap buffer");
  AdviseHugePages(bitmap->Data(), bitmap->ByteCount());

  // No second chance through the RGBA reader for the decoder's layout: it
  // would fill the rows a cut file lacks with whatever its buffers held, and
  // a cut photo would be written out as if converted.
  const bool read = decoderLayout ? ReadDecoderStrips(tiff.get(), *bitmap) : ReadRgbaRaster(tiff.get(), *bitmap);
  if (!read) throw TiffLoadError(cannotOpen);
  return std::move(*bitmap);
}

bool TiffIsComplete(int fd) noexcept {
  try {
    SilenceTiffMessages();
    {
      std::unique_ptr<TIFF, TiffCloser> tiff = OpenTiff(fd, "TIFF");
      if (!tiff || TIFFIsBigTIFF(tiff.get())) return false;
      std::uint32_t width = 0;
      std::uint32_t height = 0;
      if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
          !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
        return false;
      }
      if (IsDecoderLayout(tiff.get())) return DecoderStripsAreWhole(tiff.get(), width, height);
    }
    // Only decoding tells whether a compressed strip is whole.
    LoadTiffBitmap(fd, "TIFF");
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ulvenar
