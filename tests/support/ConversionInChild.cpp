/*
 * Runs a conversion in a forked child and turns its outcome into report lines, since what the
 * child changes in its copy of the host never reaches the parent. The parent then uses the
 * reported folder name to clear up after it.
 */
#include "ConversionInChild.h"

#include <unistd.h>

#include <filesystem>

#include "ConversionRun.h"
#include "MemoryUse.h"
#include "RunLeftovers.h"

namespace ulvenar::test {

ChildReport RunConversionInChild(ScriptedHost& host, const std::string& appDir, DecoderSignature signature,
                                 const std::function<void(const ReportToParent&)>& guard) {
  ChildReport result = RunInChild([&](const ReportToParent& report) {
    RunOptions options;
    options.signature = signature;
    if (appDir != BundledDecoderFolder()) options.confinement = DecoderConfinement::Unconfined;
    ConversionRun run(host, host, appDir, host.stop, options);
    // Sent before the guard and the conversion, either of which may end the child, so the parent
    // still learns which folder to remove.
    report("private", run.PrivateFolder());
    guard(report);
    // Taken after the guard, so its own memory is not counted as growth.
    const long before = PeakResidentKilobytes();
    run.ConvertButtonClick(host.Inputs());
    report("grew", std::to_string(PeakResidentKilobytes() - before));
    report("children", std::to_string(ChildProcessesOf(getpid()).size()));
    report("left", std::to_string(NamesInFolder(run.PrivateFolder()).size()));
    report("state", host.enabled ? "idle" : "busy");
    for (const auto& message : host.messages) report("message", message);
  });
  if (const std::string folder = result.Value("private"); !folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return result;
}

}  // namespace ulvenar::test
