#include "OutputFormats.h"

#include "BmpWriter.h"
#include "FileCopy.h"
#include "GifWriter.h"
#include "JpegWriter.h"
#include "PngWriter.h"
#include "TiffLoader.h"

namespace ulvenar {

std::string OutputExtension(int formatIndex) {
  switch (formatIndex) {
    case 1: return ".gif";
    case 2: case 5: case 6: case 7: return ".bmp";
    case 3: return ".png";
    case 4: return ".tiff";
    default: return ".jpg";
  }
}

BitmapEncoder EncoderForFormatIndex(int formatIndex) {
  const auto bmp = [](int bits) {
    return [bits](Bitmap& bitmap, ByteSink& sink) { return EncodeBmp(bitmap.View(), bits, sink); };
  };
  switch (formatIndex) {
    case 0: return [](Bitmap& bitmap, ByteSink& sink) { return EncodeJpeg(bitmap.View(), 100, sink); };
    case 1: return [](Bitmap& bitmap, ByteSink& sink) { return EncodeGif(bitmap.View(), sink); };
    case 2: return bmp(32);
    case 3: return [](Bitmap& bitmap, ByteSink& sink) { return EncodePng(bitmap.View(), sink); };
    case 5: return bmp(24);
    case 6: return bmp(8);
    case 7: return bmp(4);
    default: return {};
  }
}

bool WriteOutputByFormatIndex(int formatIndex, const std::string& tiffPath, const std::string& outputPath) noexcept {
  switch (formatIndex) {
    case 0: return SaveTiffAsJpeg(tiffPath, outputPath, 100);
    case 1: return SaveTiffAsGif(tiffPath, outputPath);
    case 2: return SaveTiffAsBmp(tiffPath, outputPath, 32);
    case 3: return SaveTiffAsPng(tiffPath, outputPath);
    // A cut TIFF copied byte for byte would be a corrupt photo that looks converted.
    case 4: return TiffIsComplete(tiffPath) && CopyFileReplacing(tiffPath, outputPath);
    case 5: return SaveTiffAsBmp(tiffPath, outputPath, 24);
    case 6: return SaveTiffAsBmp(tiffPath, outputPath, 8);
    case 7: return SaveTiffAsBmp(tiffPath, outputPath, 4);
    default: return false;
  }
}

}  // namespace ulvenar
