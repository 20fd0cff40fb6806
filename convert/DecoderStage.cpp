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
    : FAppDir(std::move(appDir)), host_(host), signature_(signature), decoderTimeout_(decoderTimeout) {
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
  const auto names = DrawTempNames();
  if (!names) return false;
  FTempRawFile = names->first;
  FTempTiffFile = names->second;
  return true;
}

std::optional<std::pair<std::string, std::string>> DecoderStage::DrawTempNames() {
  if (privateFolder_.empty()) return std::nullopt;
  const std::string raw = MakeTempFileName(privateFolder_, "temp.cr2");
  if (raw.empty()) return std::nullopt;
  return std::make_pair(raw, ChangeExtension(raw, ".tiff"));
}

pid_t DecoderStage::StartDecoder(const std::string& sourceFile, const std::string& rawPath,
                                 const std::string& tiffPath) {
  if (FileExists(rawPath)) ::unlink(rawPath.c_str());
  if (FileExists(tiffPath)) ::unlink(tiffPath.c_str());
  // A scratch file: syncing it to disk would only cost time. A failed copy
  // leaves no raw file, and the decoder's failure says so.
  CopyFileReplacing(sourceFile, rawPath, Durability::Scratch);
  // The program is ending: no decoder is started.
  if (TerminationRequested()) return -1;
  const auto rawBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(QueryFileSize(rawPath), 0));
  const DecoderSandbox sandbox(DecoderPath(), privateFolder_, rawBytes);
  return StartDecoderProcess({DecoderPath(), "-T", rawPath},
                             confinement_ == DecoderConfinement::Sandboxed ? &sandbox : nullptr);
}

bool LeftATiff(const std::string& tiffPath) { return FileExists(tiffPath) && QueryFileSize(tiffPath) > 0; }

bool DecoderStage::TakeVerdict(const std::string& sourceFile, const DecoderOutcome& outcome) {
  FSourceFile = sourceFile;
  // The program is ending: nothing more is said.
  if (outcome.end == DecoderEnd::Stopped) return false;
  if (!outcome.started) {
    host_.ShowMessage(MessageKind::Error, MessageButtons::Ok, "Failed to convert.");
    host_.ProcessPendingMessages();
    return false;
  }
  // A decoder that failed, crashed or was stopped at the bound may have left
  // half a TIFF: only a clean exit lets its file count.
  if (outcome.end == DecoderEnd::Succeeded && outcome.leftATiff) {
    host_.ProcessPendingMessages();
    return true;
  }
  host_.ShowMessage(MessageKind::Error, MessageButtons::Ok,
                    "Failed to open the file \"" + sourceFile + "\", unknown format or damaged.");
  host_.ProcessPendingMessages();
  return false;
}

bool DecoderStage::RunDecoder(const std::string& sourceFile) {
  DecoderOutcome outcome;
  const pid_t decoder = StartDecoder(sourceFile, FTempRawFile, FTempTiffFile);
  host_.ProcessPendingMessages();
  if (TerminationRequested()) {
    if (decoder > 0) EndDecoder(decoder, false, DecoderEnd::Stopped);
    return false;
  }
  if (decoder > 0) {
    outcome.started = true;
    outcome.end = WaitForDecoder(decoder, decoderTimeout_, WaitMethod::ProcessDescriptor, TerminationDescriptor());
    outcome.leftATiff = LeftATiff(FTempTiffFile);
  }
  return TakeVerdict(sourceFile, outcome);
}

void DecoderStage::DeleteTempFiles() {
  if (FileExists(FTempRawFile)) ::unlink(FTempRawFile.c_str());
  if (FileExists(FTempTiffFile)) ::unlink(FTempTiffFile.c_str());
}

}  // namespace ulvenar
