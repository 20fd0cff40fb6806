#include "DecoderStage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DecoderProcess.h"
#include "DecoderSandbox.h"
#include "DecoderSignature.h"
#include "FileCopy.h"
#include "FileQueries.h"
#include "Paths.h"
#include "PrivateTempFolder.h"
#include "TerminationRequest.h"

namespace ulvenar {
namespace {

constexpr std::size_t kSignatureBlockOffset = 1024;
constexpr std::size_t kSignatureBlockSize = 1024;

}  // namespace

DecoderSignature BundledDecoderSignature() { return {kDecoderSignaturePositions, kDecoderSignatureValues}; }

bool DecoderSignatureMatches(const std::string& decoderPath, const DecoderSignature& signature) noexcept {
  for (const auto position : signature.positions)
    if (position >= kSignatureBlockSize) return false;
  // Non-blocking, so that a FIFO in the decoder's place cannot stall the check.
  const int descriptor = ::open(decoderPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return false;
  unsigned char block[kSignatureBlockSize] = {};
  ssize_t got;
  do {
    got = ::pread(descriptor, block, sizeof block, kSignatureBlockOffset);
  } while (got < 0 && errno == EINTR);
  ::close(descriptor);
  if (got != static_cast<ssize_t>(sizeof block)) return false;
  for (std::size_t i = 0; i < signature.positions.size(); ++i)
    if (block[signature.positions[i]] != signature.values[i]) return false;
  return true;
}

DecoderStage::DecoderStage(DecoderHost& host, std::string appDir, DecoderSignature signature,
                           std::chrono::milliseconds decoderTimeout)
    : FAppDir(std::move(appDir)),
      host_(host),
      signature_(signature),
      decoderTimeout_(decoderTimeout) {
  // Folders of earlier runs that were killed before they could clean up.
  RemoveAbandonedPrivateFolders();
  privateFolder_ = CreatePrivateTempFolder();
}

DecoderStage::~DecoderStage() {
  DeleteTempFiles();
  RemoveFolderTree(privateFolder_);
}

bool DecoderStage::CheckDecoder() {
  const std::string decoder = DecoderPath();
  if (FileExists(decoder) && DecoderSignatureMatches(decoder, signature_)) return true;
  host_.ShowMessage(MessageKind::Error, MessageButtons::Ok, "Error, please re-install software.");
  return false;
}

bool DecoderStage::PrepareTempNames() {
  // A temp cleaner may have removed the folder since the last run, and
  // whatever now has its name is nothing to write into.
  if (!IsOwnPrivateFolder(privateFolder_)) privateFolder_ = CreatePrivateTempFolder();
  if (privateFolder_.empty()) return false;
  const std::string raw = MakeTempFileName(privateFolder_, "temp.cr2");
  if (raw.empty()) return false;
  FTempRawFile = raw;
  FTempTiffFile = ChangeExtension(FTempRawFile, ".tiff");
  return true;
}

bool DecoderStage::RunDecoder(const std::string& sourceFile) {
  DeleteTempFiles();
  FSourceFile = sourceFile;
  // A scratch file: syncing it to disk would only cost time. A failed copy
  // leaves no raw file, and the decoder's failure says so.
  CopyFileReplacing(sourceFile, FTempRawFile, Durability::Scratch);
  host_.ProcessPendingMessages();
  // The program is ending: no decoder is started and nothing more is said.
  if (TerminationRequested()) return false;
  const DecoderSandbox sandbox(DecoderPath(), privateFolder_, static_cast<std::uint64_t>(std::max<std::int64_t>(QueryFileSize(FTempRawFile), 0)));
  const pid_t decoder = StartDecoderProcess({DecoderPath(), "-T", FTempRawFile},
                                            confinement_ == DecoderConfinement::Sandboxed ? &sandbox : nullptr);
  if (decoder < 0) {
    host_.ShowMessage(MessageKind::Error, MessageButtons::Ok, "Failed to convert.");
    host_.ProcessPendingMessages();
    return false;
  }
  const DecoderEnd end = WaitForDecoder(decoder, decoderTimeout_, WaitMethod::ProcessDescriptor,
                                        TerminationDescriptor());
  if (end == DecoderEnd::Stopped) return false;
  // A decoder that failed, crashed or was stopped at the bound may have left
  // half a TIFF: only a clean exit lets its file count.
  if (end == DecoderEnd::Succeeded && FileExists(FTempTiffFile) && QueryFileSize(FTempTiffFile) > 0) {
    host_.ProcessPendingMessages();
    return true;
  }
  host_.ShowMessage(MessageKind::Error, MessageButtons::Ok,
                    "Failed to open the file \"" + FSourceFile + "\", unknown format or damaged.");
  host_.ProcessPendingMessages();
  return false;
}

void DecoderStage::DeleteTempFiles() {
  if (FileExists(FTempRawFile)) ::unlink(FTempRawFile.c_str());
  if (FileExists(FTempTiffFile)) ::unlink(FTempTiffFile.c_str());
}

}  // namespace ulvenar
