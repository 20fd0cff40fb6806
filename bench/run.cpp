// ulvenar-run [--format FORMAT] [--unconfined | --self-checked] [--slots N] [--decoder-dir DIR] OUTPUT_FOLDER RAW...
//
// One conversion run over the raw files exactly as the Convert button runs it
// (the checks, the copy of each raw file into the private temporary folder,
// the bundled decoder beside this program, the load, the writer, the output
// test and the clean-up), with a console standing in for the window. Its time
// is the time a user waits for these files. FORMAT is a short name or an
// index (default jpeg). --unconfined runs the decoder outside its sandbox, to
// measure what the sandbox costs; the program itself never does. A confined
// run first makes the session's sandbox self-check, as the program does
// before its first photo, and says how long it took ("self_check_ms N") and
// what it leaves in force (the line "decoder sandbox: ..." the program's
// ULVENAR_REPORT_SANDBOX gives);
// --self-checked takes the sandbox as checked, as a later run of the same
// session does, so that the decoders alone are timed. --slots N
// works on N rows at once instead of the number the machine allows, so that a
// batch can be timed against itself on one slot. --decoder-dir DIR takes the
// decoder from DIR instead of beside this program, with the same check of its
// bytes: an installed package's copy is run as the installed program runs it.
//
// Standard output: first how many rows are worked on at once and what the
// machine allowed, measured as the run measures it just before it starts (with
// --slots the machine's choice is shown but not taken):
//   slots 2 by machine: 2 slot(s): cores allow 2, memory 61 (...), ...
//   slots 1 by --slots: 2 slot(s): cores allow 2, memory 61 (...), ...
// then the console's lines (every message, and per row its
// progress with the resident memory), then the peak resident memory in
// kilobytes of this process alone and of the largest decoder or writer
// process it waited for (/usr/bin/time reports only the larger of the two),
// and the CPU seconds of this process and of all those children, which tell
// the run's own share apart:
//   peak_rss_kb self 98304 children 206848
//   cpu_s self 0.292 children 2.810
// Exit status: 0 every row was converted, 1 anything less, 2 bad arguments.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "ConversionRun.h"
#include "FileQueries.h"
#include "LookaheadDepth.h"
#include "OutputFormats.h"
#include "PrivateTempFolder.h"
#include "SandboxSelfCheck.h"
#include "TerminationSignals.h"
#include "TiffLoader.h"

namespace {

struct Arguments {
  int formatIndex = 0;
  bool unconfined = false;
  bool selfChecked = false;
  int slots = 0;           // 0: as the machine allows
  std::string decoderDir;  // empty: this program's own folder
  std::string folder;
  std::vector<std::string> raws;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (std::strcmp(argv[arg], "--unconfined") == 0) {
      arguments.unconfined = true;
    } else if (std::strcmp(argv[arg], "--self-checked") == 0) {
      arguments.selfChecked = true;
    } else if (std::strcmp(argv[arg], "--format") == 0 && arg + 1 < argc) {
      const ulvenar::OutputFormat* format = ulvenar::FormatNamed(argv[++arg]);
      if (format == nullptr) return std::nullopt;
      arguments.formatIndex = ulvenar::FormatIndexOf(*format);
    } else if (std::strcmp(argv[arg], "--slots") == 0 && arg + 1 < argc) {
      char* end = nullptr;
      const long slots = std::strtol(argv[++arg], &end, 10);
      if (*argv[arg] == '\0' || *end != '\0' || slots < 1 || slots > 1024) return std::nullopt;
      arguments.slots = static_cast<int>(slots);
    } else if (std::strcmp(argv[arg], "--decoder-dir") == 0 && arg + 1 < argc && *argv[arg + 1] != '\0') {
      arguments.decoderDir = argv[++arg];
      if (arguments.decoderDir.back() != '/') arguments.decoderDir += '/';
    } else {
      return std::nullopt;
    }
  }
  if (argc - arg < 2) return std::nullopt;
  arguments.folder = argv[arg++];
  arguments.raws.assign(argv + arg, argv + argc);
  return arguments;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ulvenar-run [--format FORMAT] [--unconfined | --self-checked] [--slots N] [--decoder-dir DIR] "
               "OUTPUT_FOLDER "
               "RAW...\n"
               "  FORMAT: %s; default %s\n",
               ulvenar::FormatChoices().c_str(), ulvenar::kOutputFormats[0].shortName);
  return 2;
}

// The folder of this executable, ending in "/": the decoder is looked for there.
std::string ProgramFolder() {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  const std::string path(buffer, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

// The depth the run will choose, from the same measures, so that a timing can
// be read against the number of rows that were worked on at once.
void PrintSlots(const ulvenar::ConversionRun& run, const std::vector<std::string>& raws, int fixed) {
  std::uint64_t largest = 0;
  for (const std::string& raw : raws)
    largest = std::max<std::uint64_t>(
        largest, static_cast<std::uint64_t>(std::max<std::int64_t>(ulvenar::QueryFileSize(raw), 0)));
  const ulvenar::LookaheadDepth depth = ulvenar::ChooseLookaheadDepth(ulvenar::MeasureMachineRoom(run.PrivateFolder()),
                                                                      largest, static_cast<int>(raws.size()));
  std::printf("slots %d by %s: %s\n", fixed > 0 ? fixed : depth.slotCount, fixed > 0 ? "--slots" : "machine",
              depth.Explain().c_str());
  std::fflush(stdout);
}

struct ResourceUse {
  long peakKilobytes = -1;
  double cpuSeconds = -1;
};

ResourceUse UsageOf(int who) {
  rusage usage{};
  if (::getrusage(who, &usage) != 0) return {};
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Arguments> arguments = ParseArguments(argc, argv);
  if (!arguments) return Usage();
  const std::string appDir = arguments->decoderDir.empty() ? ProgramFolder() : arguments->decoderDir;
  if (appDir.empty()) {
    std::fprintf(stderr, "ulvenar-run: cannot find this program's folder\n");
    return 1;
  }

  ulvenar::SilenceTiffMessages();
  ulvenar::bench::ConsoleHost host;
  // Ends as the window does: the run stopped, its folders and temporary files gone.
  const ulvenar::StopToken& stop = ulvenar::StopOnTerminationSignals();
  ulvenar::RunOptions options;
  if (arguments->unconfined) options.confinement = ulvenar::DecoderConfinement::Unconfined;
  options.slotCount = arguments->slots;
  try {
    if (!arguments->unconfined && arguments->selfChecked) {
      options.checkedSandbox.emplace();
      options.checkedSandbox->policy = options.sandbox;
      options.checkedSandbox->decoded = true;
    } else if (!arguments->unconfined && ulvenar::BundledProgramsAreGenuine(appDir, options)) {
      // Checked first, as the run checks them: no decoder is run that the run would refuse.
      const ulvenar::PrivateTempFolder scratch;
      options.checkedSandbox =
          ulvenar::CheckSandbox(appDir + "dcraw", appDir + "ulvenar-writer", scratch.Path(), options.sandbox, stop,
                                [&host](const std::vector<int>& descriptors) {
                                  host.WaitHandlingEvents(descriptors, std::chrono::milliseconds(15));
                                });
      std::printf("self_check_ms %lld\n", static_cast<long long>(options.checkedSandbox->took.count()));
      std::printf("%s\n", ulvenar::DescribeSandbox(*options.checkedSandbox).c_str());
    }
    ulvenar::ConversionRun run(host, host, appDir, stop, options);
    PrintSlots(run, arguments->raws, arguments->slots);
    run.ConvertButtonClick({arguments->raws, arguments->formatIndex, arguments->folder});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ulvenar-run: %s\n", error.what());
    return 1;
  }
  // After the run: its private folder is gone, every decoder and writer reaped.
  const ResourceUse self = UsageOf(RUSAGE_SELF);
  const ResourceUse children = UsageOf(RUSAGE_CHILDREN);
  std::printf("peak_rss_kb self %ld children %ld\n", self.peakKilobytes, children.peakKilobytes);
  std::printf("cpu_s self %.3f children %.3f\n", self.cpuSeconds, children.cpuSeconds);
  return host.Succeeded() ? 0 : 1;
}
