// Everything around one run of the external raw decoder: the decoder's
// presence and integrity, the temporary names, the decoder process itself and
// the removal of its files.
//
// The temporary files live in a private folder (mode 0700) made per
// DecoderStage inside $TMPDIR (else /tmp), made anew when it has gone, and
// removed with everything in it when the DecoderStage is destroyed: derived
// names in a shared temporary folder could be raced with a symlink. Making a
// DecoderStage first removes the folders that killed processes left behind
// (PrivateTempFolder.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include <optional>
#include <utility>

#include "DecoderProcess.h"
#include "RunHost.h"

namespace ulvenar {

struct DecoderSignature {
  std::array<std::uint16_t, 4> positions;  // inside the file's second 1024-byte block
  std::array<std::uint8_t, 4> values;
};

// The signature of the decoder bundled with this build.
DecoderSignature BundledDecoderSignature();

// True only when bytes 1024..2047 of the file can be read in one piece and all
// four positions hold their values. Never throws, never shows anything.
bool DecoderSignatureMatches(const std::string& decoderPath, const DecoderSignature& signature) noexcept;

// How the decoder runs: inside its sandbox (DecoderSandbox.h), or free, for
// tests whose stand-in decoders are shell scripts that run other programs
// and read the tests' own files.
enum class DecoderConfinement { Sandboxed, Unconfined };

// How one row's decoding went, before anything is said about it.
struct DecoderOutcome {
  bool started = false;  // false: the decoder process could not be created
  DecoderEnd end = DecoderEnd::Failed;
  bool leftATiff = false;  // a non-empty TIFF was there when the decoder ended
};

// Whether a decoder left a non-empty TIFF at `tiffPath`.
bool LeftATiff(const std::string& tiffPath);

class DecoderStage {
 public:
  static constexpr std::chrono::seconds kDefaultDecoderTimeout{300};

  // appDir is the program's folder ending in "/"; the decoder is appDir + "dcraw".
  explicit DecoderStage(DecoderHost& host, std::string appDir, DecoderSignature signature = BundledDecoderSignature(),
                        std::chrono::milliseconds decoderTimeout = kDefaultDecoderTimeout);
  ~DecoderStage();  // DeleteTempFiles, then the current private folder goes
  DecoderStage(const DecoderStage&) = delete;
  DecoderStage& operator=(const DecoderStage&) = delete;

  std::string DecoderPath() const { return FAppDir + "dcraw"; }

  // False after showing "Error, please re-install software." when the decoder
  // is missing or fails the integrity test.
  bool CheckDecoder();
  // Draws the run's pair of temporary names (FTempRawFile, FTempTiffFile),
  // first making a new private folder when the current one is no longer our
  // own 0700 directory. False when no temporary name could be made.
  bool PrepareTempNames();
  // One row's decoding: removes the previous row's temporary files, copies
  // `sourceFile` to FTempRawFile (the copy is the stage's: the decoder only
  // ever sees a file in the private folder) and runs the decoder on it. True
  // when it exited with status 0 and FTempTiffFile exists and is not empty
  // afterwards; otherwise false after showing its message (a copy that failed
  // shows as the decoder's failure). When the program is asked to end (a
  // termination signal) the decoder is killed, or never started, and nothing
  // is shown.
  bool RunDecoder(const std::string& sourceFile);

  // The steps of RunDecoder, for rows decoded ahead of their turn.
  //
  // Removes `rawPath` and `tiffPath`, copies `sourceFile` to `rawPath` and
  // starts the decoder on it; shows nothing. The process id, or -1 when it
  // could not be started (or the program is asked to end).
  pid_t StartDecoder(const std::string& sourceFile, const std::string& rawPath, const std::string& tiffPath);
  // What an outcome means for the row of `sourceFile`, said at that row's
  // turn: true when the decoder ended well and left a non-empty TIFF;
  // otherwise false after showing the message RunDecoder shows (nothing when
  // it was stopped because the program is ending).
  bool TakeVerdict(const std::string& sourceFile, const DecoderOutcome& outcome);
  // Another pair of temporary names in the private folder, for one more row
  // decoded at the same time; nothing when none can be made.
  std::optional<std::pair<std::string, std::string>> DrawTempNames();
  std::chrono::milliseconds DecoderTimeout() const { return decoderTimeout_; }
  // Removes FTempRawFile and FTempTiffFile where they exist; never fails.
  void DeleteTempFiles();

  // The program's folder ending in "/"; set when the stage is made.
  std::string FAppDir;
  // The temporary copy of the row's raw file and the TIFF the decoder writes
  // beside it; set by PrepareTempNames once per run, kept after it (the files
  // themselves are deleted), so that DeleteTempFiles works at any time.
  std::string FTempRawFile;
  std::string FTempTiffFile;
  // The source path of the row RunDecoder last worked on; set by RunDecoder
  // and named in its failure message.
  std::string FSourceFile;

  const std::string& PrivateTempFolder() const { return privateFolder_; }

  void SetConfinement(DecoderConfinement confinement) { confinement_ = confinement; }

 private:
  DecoderHost& host_;
  DecoderSignature signature_;
  std::chrono::milliseconds decoderTimeout_;
  DecoderConfinement confinement_ = DecoderConfinement::Sandboxed;
  std::string privateFolder_;
};

}  // namespace ulvenar
