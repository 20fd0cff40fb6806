/*
 * Holds the table of output formats and the small adapters that give every writer and encoder the
 * same signature. A caller gets a row by index through FormatAt or by text through FormatNamed,
 * then calls the row's function pointers without knowing the format. The table is constant, so
 * lookups share no changing state.
 */
#include "OutputFormats.h"

#include <charconv>
#include <stdexcept>

#include "BmpWriter.h"
#include "FileCopy.h"
#include "GifWriter.h"
#include "JpegWriter.h"
#include "PngWriter.h"
#include "TiffLoader.h"

namespace ulvenar {
namespace {

// Used by both WriteJpeg and EncodeJpegAt, so a benchmark of the encoder measures the quality that
// a run writes.
constexpr int kJpegQuality = 100;

// The bit depth is a template argument because the table holds plain function pointers, which
// can't carry a value of their own.
template <int kBits>
PreparedOutput WriteBmp(const std::string& tiffPath, const std::string& outputPath, const StopFlag* stop) noexcept {
  return SaveTiffAsBmp(tiffPath, outputPath, kBits, stop);
}

template <int kBits>
WriteResult EncodeBmpAt(Bitmap& bitmap, ByteSink& sink) noexcept {
  return EncodeBmp(bitmap.View(), kBits, sink);
}

PreparedOutput WriteJpeg(const std::string& tiffPath, const std::string& outputPath, const StopFlag* stop) noexcept {
  return SaveTiffAsJpeg(tiffPath, outputPath, kJpegQuality, stop);
}

WriteResult EncodeJpegAt(Bitmap& bitmap, ByteSink& sink) noexcept {
  return EncodeJpeg(bitmap.View(), kJpegQuality, sink);
}

WriteResult EncodeGifOf(Bitmap& bitmap, ByteSink& sink) noexcept { return EncodeGif(bitmap.View(), sink); }

WriteResult EncodePngOf(Bitmap& bitmap, ByteSink& sink) noexcept { return EncodePng(bitmap.View(), sink); }

// The decoder's file, byte for byte, and only a whole one: a cut TIFF copied
// would be a corrupt photo that looks converted. (The run gives no writer a
// TIFF its decoder job found cut; the copy holds to it whoever calls.)
PreparedOutput CopyTiff(const std::string& tiffPath, const std::string& outputPath, const StopFlag* stop) noexcept {
  if (!TiffIsComplete(tiffPath))
    return PreparedOutput{WriteResult::Refused("the decoder's TIFF is cut short or damaged"), nullptr};
  return PrepareCopy(tiffPath, outputPath, Durability::Durable, stop);
}

}  // namespace

// A row's position is its format index, so moving a row changes what existing indexes mean.
// kFormatCount is a separate 8 in the header and must change together with the array's size.
const std::array<OutputFormat, 8> kOutputFormats{{
    {"JPEG/JPG", ".jpg", "jpeg", 0, WriteJpeg, EncodeJpegAt},
    {"GIF", ".gif", "gif", 0, SaveTiffAsGif, EncodeGifOf},
    {"BMP", ".bmp", "bmp32", 32, WriteBmp<32>, EncodeBmpAt<32>},
    {"PNG", ".png", "png", 0, SaveTiffAsPng, EncodePngOf},
    {"TIFF", ".tiff", "tiff", 0, CopyTiff, nullptr},
    {"BMP (24-bit)", ".bmp", "bmp24", 24, WriteBmp<24>, EncodeBmpAt<24>},
    {"BMP (8-bit)", ".bmp", "bmp8", 8, WriteBmp<8>, EncodeBmpAt<8>},
    {"BMP (4-bit)", ".bmp", "bmp4", 4, WriteBmp<4>, EncodeBmpAt<4>},
}};

const OutputFormat& FormatAt(int formatIndex) {
  // The range is checked while the index is still signed; after the cast a negative index would be
  // a huge position.
  if (formatIndex < 0 || formatIndex >= kFormatCount)
    throw std::out_of_range("there is no output format " + std::to_string(formatIndex));
  return kOutputFormats[static_cast<std::size_t>(formatIndex)];
}

// Pointer subtraction gives the position only for a reference into kOutputFormats itself. A copied
// OutputFormat has no valid index.
int FormatIndexOf(const OutputFormat& format) { return static_cast<int>(&format - kOutputFormats.data()); }

const OutputFormat* FormatNamed(std::string_view name) {
  for (const OutputFormat& format : kOutputFormats)
    if (name == format.shortName) return &format;
  int index = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  // The whole text must be a number in range: "5" gives the bmp24 row, while "5x", "8", "-1" and
  // an empty name give null.
  if (error != std::errc() || end != name.data() + name.size() || index < 0 || index >= kFormatCount) return nullptr;
  return &kOutputFormats[static_cast<std::size_t>(index)];
}

}  // namespace ulvenar
