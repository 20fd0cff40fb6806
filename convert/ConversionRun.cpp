#include "ConversionRun.h"

#include "OutputFormats.h"
#include "Paths.h"

// Placeholder until the run lands.
namespace ulvenar {
ConversionRun::ConversionRun(RunHost& host, std::string appDir, DecoderSignature signature,
                             std::chrono::milliseconds decoderTimeout)
    : host_(host), decoder_(host, std::move(appDir), signature, decoderTimeout) {}
void ConversionRun::ConvertButtonClick() {}
std::string ConversionRun::BuildOutputPath(const std::string& sourcePath) const {
  return FOutputDir + ChangeExtension(FileNamePart(sourcePath), OutputExtension(host_.FormatIndex()));
}
}  // namespace ulvenar
