/*
 * Turns a TIFF held as an open descriptor into one output format. WriteFormat picks the writer by
 * short name, or by bits per pixel for BMP, then flushes the sink and fills in the descriptor's
 * reason if a write was refused. FormatEncoder makes the same choice for a bitmap already in
 * memory, so a new format needs a branch in both.
 */
#include "WriterFormats.h"

#include <unistd.h>

#include <cerrno>

#include <string_view>

#include "BmpWriter.h"
#include "GifWriter.h"
#include "JpegWriter.h"
#include "PngWriter.h"
#include "TiffLoader.h"

namespace ulvenar {
namespace {

constexpr int kJpegQuality = 100;

// The sink saw only a refused write; the descriptor knows why.
WriteResult WithSinkReason(WriteResult result, const DescriptorSink& output) {
  // A reason already given is kept; just an empty one is replaced.
  if (result.status() == WriteStatus::SinkFailed && result.reason().empty())
    return WriteResult::SinkFailed(output.FailureReason());
  return result;
}

}  // namespace

WriteResult JudgeTiff(int tiffFd) noexcept {
  return TiffIsComplete(tiffFd) ? WriteResult::Written() : WriteResult::Refused(kCutTiff);
}

BitmapEncoder FormatEncoder(const OutputFormat& format, unsigned pngWorkers) {
  const std::string_view name = format.shortName;
  if (name == "jpeg")
    return [](Bitmap& bitmap, ByteSink& sink) { return EncodeJpeg(bitmap.View(), kJpegQuality, sink); };
  if (name == "gif") return [](Bitmap& bitmap, ByteSink& sink) { return EncodeGif(bitmap.View(), sink); };
  if (name == "png")
    return [pngWorkers](Bitmap& bitmap, ByteSink& sink) { return EncodePng(bitmap.View(), sink, pngWorkers); };
  if (format.bitsPerPixel > 0) {
    // Copied out so that the returned encoder does not refer to `format`, which it may outlive.
    const int bits = format.bitsPerPixel;
    return [bits](Bitmap& bitmap, ByteSink& sink) { return EncodeBmp(bitmap.View(), bits, sink); };
  }
  return {};
}

WriteResult WriteFormat(const OutputFormat& format, int tiffFd, const std::string& tiffName,
                        DescriptorSink& output) noexcept {
  try {
    const std::string_view name = format.shortName;
    // Stands when no branch below matches: an unknown name with bitsPerPixel 0 ends as this
    // refusal.
    WriteResult result = WriteResult::Refused(std::string("no writer makes the format ") + format.shortName);
    if (name == "jpeg") {
      result = SaveTiffAsJpeg(tiffFd, tiffName, kJpegQuality, output);
    } else if (name == "gif") {
      result = SaveTiffAsGif(tiffFd, tiffName, output);
    } else if (name == "png") {
      result = SaveTiffAsPng(tiffFd, tiffName, output);
    } else if (format.bitsPerPixel > 0) {
      result = SaveTiffAsBmp(tiffFd, tiffName, format.bitsPerPixel, output);
    } else if (name == "tiff") {
      // Copied as the decoder wrote it, and only whole: a cut TIFF copied
      // would be a corrupt photo that looks converted.
      result = JudgeTiff(tiffFd);
      // Judging may leave the file offset anywhere; the copy has to start at byte 0.
      if (result && ::lseek(tiffFd, 0, SEEK_SET) != 0)
        result = WriteResult::LoadFailed(SystemCallFailure("lseek", errno));
      if (result && !output.WriteAllOf(tiffFd)) result = WriteResult::SinkFailed(output.FailureReason());
    }
    // Bytes still held back can fail as late as this, so success is not reported before the flush.
    if (result && !output.Flush()) result = WriteResult::SinkFailed(output.FailureReason());
    return WithSinkReason(std::move(result), output);
  } catch (...) {
    // An exception leaving a noexcept function would end the program; whatever was thrown is
    // reported as out of memory.
    return WriteResult::OutOfMemory();
  }
}

}  // namespace ulvenar
