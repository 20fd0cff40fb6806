#include "DecoderStage.h"

// Placeholder until the decoder stage lands: every check fails, so no run starts.
namespace ulvenar {
DecoderSignature BundledDecoderSignature() { return {}; }
bool DecoderSignatureMatches(const std::string&, const DecoderSignature&) noexcept { return false; }
std::string CreatePrivateTempFolder() { return {}; }
std::string MakeTempFileName(const std::string&, const std::string&) { return {}; }
DecoderStage::DecoderStage(DecoderHost& host, std::string appDir, DecoderSignature signature,
                           std::chrono::milliseconds decoderTimeout)
    : FAppDir(std::move(appDir)), host_(host), signature_(signature), decoderTimeout_(decoderTimeout) {}
DecoderStage::~DecoderStage() = default;
bool DecoderStage::CheckDecoder() { return false; }
bool DecoderStage::PrepareTempNames() { return false; }
bool DecoderStage::RunDecoder() { return false; }
void DecoderStage::DeleteTempFiles() {}
}  // namespace ulvenar
