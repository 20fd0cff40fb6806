// The Convert command, from its checks to its summary: the questions in their
// order, the busy state, the per-row loop through the decoder and the writer,
// the per-row verdict, and the summary with the opening of the last output.
// It owns the decoder stage and talks to its window only through RunHost.
#pragma once

#include <string>

#include "DecoderStage.h"
#include "RunHost.h"

namespace ulvenar {

class ConversionRun {
 public:
  ConversionRun(RunHost& host, std::string appDir, DecoderSignature signature = BundledDecoderSignature(),
                std::chrono::milliseconds decoderTimeout = DecoderStage::kDefaultDecoderTimeout);

  // The whole command. An exception from inside the loop leaves the window idle
  // and the temporary files gone before it propagates to the caller's boundary.
  void ConvertButtonClick();

  // FOutputDir + the source's file-name part with the format's extension.
  std::string BuildOutputPath(const std::string& sourcePath) const;

  DecoderStage& Decoder() { return decoder_; }

  std::string FOutputDir;
  std::string FOutputFile;

 private:
  RunHost& host_;
  DecoderStage decoder_;
};

}  // namespace ulvenar
