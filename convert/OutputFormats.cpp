/*
 * Turns a format index into what a conversion needs: a file extension, an encoder, or a finished
 * output made from the decoder's TIFF. Lookups go through one range check that gives null outside
 * the table, and each caller picks its own answer to null. Writing has two steps: preparing either
 * copies the TIFF or transcodes it under a temporary name, and committing then puts the result in
 * place.
 */
#include "OutputFormats.h"

#include <charconv>

#include "BmpWriter.h"
#include "FileCopy.h"
#include "GifWriter.h"
#include "JpegWriter.h"
#include "PngWriter.h"
#include "TiffLoader.h"

namespace ulvenar {
namespace {

const OutputFormat* FormatAt(int formatIndex) {
  if (formatIndex < 0 || formatIndex >= kFormatCount) return nullptr;
  return &kOutputFormats[static_cast<std::size_t>(formatIndex)];
}

}  // namespace

std::optional<int> FormatIndexFromName(std::string_view name) {
  for (int index = 0; index < kFormatCount; ++index)
    if (name == kOutputFormats[static_cast<std::size_t>(index)].shortName) return index;
  int index = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  // The whole text must be a number inside the table: "5" gives 5, while "5x" stops early, "8" is
  // past the last row and "-1" parses but fails the range check.
  if (error != std::errc() || end != name.data() + name.size() || FormatAt(index) == nullptr) return std::nullopt;
  return index;
}

std::string OutputExtension(int formatIndex) {
  const OutputFormat* format = FormatAt(formatIndex);
  return format != nullptr ? format->extension : kOutputFormats[0].extension;
}

BitmapEncoder EncoderForFormatIndex(int formatIndex) {
  const OutputFormat* format = FormatAt(formatIndex);
  if (format == nullptr) return {};
  // Captured by value below, so the encoder carries its own setting: index 5 yields one that calls
  // EncodeBmp with 24.
  const int argument = format->argument;
  switch (format->writer) {
    case OutputWriter::Jpeg:
      return [argument](Bitmap& bitmap, ByteSink& sink) { return EncodeJpeg(bitmap.View(), argument, sink); };
    case OutputWriter::Gif: return [](Bitmap& bitmap, ByteSink& sink) { return EncodeGif(bitmap.View(), sink); };
    case OutputWriter::Bmp:
      return [argument](Bitmap& bitmap, ByteSink& sink) { return EncodeBmp(bitmap.View(), argument, sink); };
    case OutputWriter::Png: return [](Bitmap& bitmap, ByteSink& sink) { return EncodePng(bitmap.View(), sink); };
    // An empty encoder here means "nothing to encode", the same value a bad index gives, so
    // callers must tell the two apart beforehand.
    case OutputWriter::TiffCopy: return {};
  }
  return {};
}

PreparedOutput PrepareOutputByFormatIndex(int formatIndex, const std::string& tiffPath,
                                          const std::string& outputPath) noexcept {
  PreparedOutput prepared;
  try {
    const OutputFormat* format = FormatAt(formatIndex);
    if (format == nullptr) {
      prepared.result = WriteResult::Refused("there is no output format " + std::to_string(formatIndex));
      return prepared;
    }
    // A cut TIFF copied byte for byte would be a corrupt photo that looks converted.
    if (format->writer == OutputWriter::TiffCopy) {
      if (!TiffIsComplete(tiffPath)) {
        prepared.result = WriteResult::Refused("the decoder's TIFF is cut short or damaged");
        return prepared;
      }
      return PrepareCopy(tiffPath, outputPath);
    }
    // The index is in range and not the TIFF copy by now, so the encoder is not empty.
    return PrepareTranscodedOutput(tiffPath, outputPath, EncoderForFormatIndex(formatIndex));
  } catch (...) {
    // An exception leaving this noexcept function would end the program, so it becomes a result
    // instead.
    prepared.result = WriteResult::OutOfMemory();  // the reason's text, or the encoder's
    return prepared;
  }
}

WriteResult WriteOutputByFormatIndex(int formatIndex, const std::string& tiffPath,
                                     const std::string& outputPath) noexcept {
  PreparedOutput prepared = PrepareOutputByFormatIndex(formatIndex, tiffPath, outputPath);
  return CommitOutput(prepared);
}

}  // namespace ulvenar
