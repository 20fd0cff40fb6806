// The Convert command, from its checks to its summary: the questions in their
// order, the busy state, each row's turn through the decoder and the writer,
// the row's verdict, and the summary with the opening of the last output.
// The run asks the window through RunQuestions and tells it through
// RunEvents; it never reads the window back.
//
// Later rows are decoded and written ahead of their turn (Lookahead.h), on as
// many rows at once as the machine has room for; what the window is told, and
// when an output is put in place, still follows the rows one by one, so a run
// looks exactly as if each row were done after the one before it.
#pragma once

#include <optional>
#include <string>

#include "DecoderIntegrity.h"
#include "DecoderJob.h"
#include "PrivateTempFolder.h"
#include "RunEvents.h"
#include "RunLimits.h"
#include "RunPlan.h"
#include "RunQuestions.h"
#include "SandboxSelfCheck.h"
#include "StopToken.h"
#include "WriterJob.h"

namespace ulvenar {

class Lookahead;

struct RunOptions {
  DecoderSignature signature = BundledDecoderSignature();
  // The writer program beside the decoder is held to this.
  Sha256Digest writerDigest = BundledWriterDigest();
  DecoderConfinement confinement = DecoderConfinement::Sandboxed;
  // The sandbox's layers wanted; the session's self-check may use less.
  SandboxPolicy sandbox;
  // A self-check already made this session (at start-up, for the report).
  std::optional<SandboxInForce> checkedSandbox;
  RunLimits limits = kRunLimits;
  // Rows worked on at once; 0 chooses from the machine (LookaheadDepth.h).
  int slotCount = 0;
};

// Whether the decoder and the writer program in `appDir` are the copies this
// program was built with (`options.signature`, `options.writerDigest`): the
// decoder's four bytes first, then each file's whole digest. Asked before any
// of them is run, the self-check's decoder included.
bool BundledProgramsAreGenuine(const std::string& appDir, const RunOptions& options);

class ConversionRun {
 public:
  // appDir is the program's folder ending in "/"; the decoder is appDir +
  // "dcraw", the writer program appDir + "ulvenar-writer". Makes the private
  // temporary folder (PrivateTempFolder.h).
  ConversionRun(RunQuestions& questions, RunEvents& events, std::string appDir, const StopToken& stop,
                RunOptions options = {});
  // DeleteTempFiles, then the private folder goes with everything in it.
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  // The whole command. An exception from inside the loop leaves the window idle
  // and the temporary files gone before it propagates to the caller's boundary.
  void ConvertButtonClick(const RunInputs& inputs);

  const std::string& PrivateFolder() const { return privateFolder_.Path(); }

 private:
  // FOutputDir + the source's file-name part with the format's extension.
  std::string BuildOutputPath(const std::string& sourcePath, const OutputFormat& format) const;
  // `typed` is the folder text as the questions show it, `folder` the folder it names.
  bool AskBeforeConverting(const std::string& typed, const std::string& folder, const RunPlan& plan);
  bool CheckDecoder();
  void ConvertRows(const RunPlan& plan);
  // The row's turn at its decoder: waits for it, and shows its message when
  // it left no TIFF to work on. False stops the run.
  bool RunDecoder(Lookahead& ahead, int row, const std::string& sourceFile);
  void DeleteTempFiles();
  int ChooseSlots(const RunPlan& plan) const;

  RunQuestions& questions_;
  RunEvents& events_;
  const StopToken& stop_;
  RunOptions options_;
  PrivateTempFolder privateFolder_;
  // What the session's decoders run under, once the self-check has been made.
  std::optional<SandboxInForce> sandbox_;
  // What the outputs' hidden temporary names carry (ProcessMark.h).
  std::string processMark_;

  // The program's folder ending in "/".
  std::string FAppDir;
  // The folder text with "/" appended unless it ends in one; set by every
  // press of Convert that passes the two emptiness checks.
  std::string FOutputDir;
  // The first slot's raw copy and TIFF; drawn once per run and kept after
  // it (the files themselves are deleted), so DeleteTempFiles works any time.
  std::string FTempRawFile;
  std::string FTempTiffFile;
  // The row whose turn it is at its decoder.
  std::string FSourceFile;
  // The row's output path, set once its decoder succeeded; after the run, the
  // last row that reached its writer.
  std::string FOutputFile;
};

}  // namespace ulvenar
