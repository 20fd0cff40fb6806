// The Convert command, from its checks to its summary: the questions in their
// order, the busy state, the per-row loop through the decoder and the writer,
// the per-row verdict, and the summary with the opening of the last output.
// It owns the decoder stage and talks to its window only through RunHost.
//
// Later rows are decoded and written ahead of their turn (Lookahead.h), on as
// many rows at once as the machine has room for; what the window is told, and
// when an output is put in place, still follows the rows one by one, so a run
// looks exactly as if each row were done after the one before it.
#pragma once

#include <string>
#include <vector>

#include "DecoderStage.h"
#include "RunHost.h"

namespace ulvenar {

// What one press of Convert works through, read from the window once, after
// the two emptiness checks: the window is never asked again during the run.
struct RunPlan {
  std::vector<std::string> sources;  // the rows' paths, in list order
  int formatIndex = 0;               // a row of kOutputFormats
};

class ConversionRun {
 public:
  ConversionRun(RunHost& host, std::string appDir, DecoderSignature signature = BundledDecoderSignature(),
                std::chrono::milliseconds decoderTimeout = DecoderStage::kDefaultDecoderTimeout);

  // The whole command. An exception from inside the loop leaves the window idle
  // and the temporary files gone before it propagates to the caller's boundary.
  void ConvertButtonClick();

  // FOutputDir + the source's file-name part with the format's extension.
  std::string BuildOutputPath(const std::string& sourcePath, int formatIndex) const;

  DecoderStage& Decoder() { return decoder_; }

  // How many rows are worked on at once: 0 (the default) chooses from the
  // machine (LookaheadDepth.h); tests and benchmarks may fix it.
  void SetLookaheadSlots(int count) { slots_ = count; }

  // The folder text with "/" appended unless it ends in one; set by every
  // press of Convert that passes the two emptiness checks, read by
  // BuildOutputPath.
  std::string FOutputDir;
  // The output path of the row being written; set once that row's decoder
  // succeeded, kept after the run (the last row that reached its writer).
  std::string FOutputFile;

 private:
  int ChooseSlots(const RunPlan& plan) const;

  RunHost& host_;
  DecoderStage decoder_;
  int slots_ = 0;
};

}  // namespace ulvenar
