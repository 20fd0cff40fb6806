#include "TiffTranscode.h"

#include <memory>
#include <optional>

#include "OutputFile.h"
#include "TiffLoader.h"

namespace ulvenar {

PreparedOutput PrepareBitmapOutput(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode,
                                   const StopFlag* stop) noexcept {
  PreparedOutput prepared;
  try {
    if (!encode) {
      prepared.result = WriteResult::Refused("no encoder was given");
      return prepared;
    }
    auto output = std::make_unique<OutputFile>();
    if (!output->Open(outputPath, Durability::Durable, stop)) {
      prepared.result = WriteResult::SinkFailed(output->FailureReason());
      return prepared;
    }
    WriteResult encoded = encode(bitmap, *output);
    // The encoder saw only a refused write; the file knows why.
    if (encoded.status() == WriteStatus::SinkFailed && encoded.reason().empty())
      encoded = WriteResult::SinkFailed(output->FailureReason());
    if (encoded && !output->Finish()) encoded = WriteResult::SinkFailed(output->FailureReason());
    prepared.result = std::move(encoded);
    if (prepared.result) prepared.file = std::move(output);
  } catch (...) {
    // Out of memory inside an encoder, or anything else: the output stays as it was.
    prepared.result = WriteResult::OutOfMemory();
    prepared.file.reset();
  }
  return prepared;
}

PreparedOutput PrepareTranscodedOutput(const std::string& tiffPath, const std::string& outputPath,
                                       const BitmapEncoder& encode, const StopFlag* stop) noexcept {
  PreparedOutput prepared;
  try {
    std::optional<Bitmap> bitmap;
    // Its own block, so that building the reason may throw into the one below.
    try {
      bitmap.emplace(LoadTiffBitmap(tiffPath));
    } catch (const TiffLoadError& error) {
      prepared.result = WriteResult::LoadFailed(error.what());
      return prepared;
    }
    return PrepareBitmapOutput(*bitmap, outputPath, encode, stop);
  } catch (...) {
    prepared.result = WriteResult::OutOfMemory();
    return prepared;
  }
}

WriteResult SaveBitmap(Bitmap& bitmap, const std::string& outputPath, const BitmapEncoder& encode) noexcept {
  PreparedOutput prepared = PrepareBitmapOutput(bitmap, outputPath, encode);
  return CommitOutput(prepared);
}

}  // namespace ulvenar
