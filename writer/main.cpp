// ulvenar-writer: one row's writer stage, in a process of its own, confined
// before it reads a byte (WriterSandbox.h). What a decoder wrote, a crafted
// raw file may have shaped: it is parsed here and nowhere else.
//
// As the run starts it, for each row:
//   ulvenar-writer --descriptors [--judge | FORMAT] [--landlock-abi N] [--no-namespace] [--no-filter]
//                  [--memory BYTES] [--cpu SECONDS] [--name TEXT]
//   descriptor 3: the decoder's TIFF, open for reading;
//   descriptor 4: a pipe for the verdict (WriterVerdict.h);
//   descriptor 5: the output's temporary file, open for writing (not with --judge).
// It writes FORMAT (a short name or an index of the table) into descriptor 5
// and syncs it, or with --judge only says whether the TIFF is whole; TEXT
// names the TIFF in its reasons. Exit status 0 written, 1 not.
//
// For the benchmarks, the same work on files it opens itself before it
// confines itself, timed:
//   ulvenar-writer [--repeat N] [--png-workers N] FORMAT INPUT.tiff OUTPUT
// prints "load_ms X write_ms Y" per repeat (the TIFF format: its check and
// copy as the write); --png-workers N deflates a PNG on N threads instead of
// every core (the bytes are the same). Exit status 0 written, 1 not, 2 bad
// arguments.
//   ulvenar-writer --list-formats
// prints the table of formats (OutputFormats.h, PrintFormatTable).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DescriptorSink.h"
#include "OutputFormats.h"
#include "TiffLoader.h"
#include "WriterFormats.h"
#include "WriterSandbox.h"
#include "WriterVerdict.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTiffDescriptor = 3;
constexpr int kVerdictDescriptor = 4;
constexpr int kOutputDescriptor = 5;

struct Arguments {
  bool descriptors = false;
  bool judge = false;
  const ulvenar::OutputFormat* format = nullptr;
  ulvenar::WriterPolicy policy;
  std::string name = "the decoder's TIFF";
  int repeat = 1;
  unsigned pngWorkers = 0;
  std::string input, output;
};

int Usage() {
  std::fprintf(stderr,
               "usage: ulvenar-writer --descriptors [--judge | FORMAT] [--landlock-abi N] [--no-namespace] "
               "[--no-filter] [--memory BYTES] [--cpu SECONDS] [--name TEXT]\n"
               "       ulvenar-writer [--repeat N] [--png-workers N] FORMAT INPUT.tiff OUTPUT\n"
               "       ulvenar-writer --list-formats\n"
               "  FORMAT: %s\n",
               ulvenar::FormatChoices().c_str());
  return 2;
}

std::optional<Arguments> Parse(int argc, char** argv) {
  Arguments arguments;
  int arg = 1;
  const auto number = [&](unsigned long long& out) {
    if (arg + 1 >= argc) return false;
    char* end = nullptr;
    out = std::strtoull(argv[++arg], &end, 10);
    return end != nullptr && *end == '\0';
  };
  std::vector<std::string> rest;
  for (; arg < argc; ++arg) {
    const std::string option = argv[arg];
    unsigned long long value = 0;
    if (option == "--descriptors") {
      arguments.descriptors = true;
    } else if (option == "--judge") {
      arguments.judge = true;
    } else if (option == "--no-namespace") {
      arguments.policy.fileNamespace = false;
    } else if (option == "--no-filter") {
      arguments.policy.filter = false;
    } else if (option == "--landlock-abi" && number(value)) {
      arguments.policy.landlockAbiCap = static_cast<int>(value);
    } else if (option == "--memory" && number(value)) {
      arguments.policy.memoryBytes = value;
    } else if (option == "--cpu" && number(value)) {
      arguments.policy.cpuSeconds = value;
    } else if (option == "--repeat" && number(value) && value >= 1) {
      arguments.repeat = static_cast<int>(value);
    } else if (option == "--png-workers" && number(value) && value >= 1) {
      arguments.pngWorkers = static_cast<unsigned>(value);
    } else if (option == "--name" && arg + 1 < argc) {
      arguments.name = argv[++arg];
    } else if (option.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      rest.push_back(option);
    }
  }
  const std::size_t wanted = arguments.descriptors ? (arguments.judge ? 0 : 1) : 3;
  if (rest.size() != wanted) return std::nullopt;
  if (!rest.empty()) {
    arguments.format = ulvenar::FormatNamed(rest[0]);
    if (arguments.format == nullptr) return std::nullopt;
  }
  if (!arguments.descriptors) {
    arguments.input = rest[1];
    arguments.output = rest[2];
  }
  return arguments;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every byte of `text` into the verdict pipe.
void Tell(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(kVerdictDescriptor, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

int RunForTheRow(const Arguments& arguments, const ulvenar::WriterConfinement& confined) {
  ulvenar::WriterVerdict verdict;
  verdict.landlockAbi = confined.landlockAbi;
  verdict.namespaceConfined = confined.namespaceConfined;
  verdict.filterInstalled = confined.filterInstalled;
  verdict.limitsSet = confined.limitsSet;
  if (confined.error != 0) {
    verdict.result =
        ulvenar::WriteResult::Refused(ulvenar::SystemCallFailure("the writer's confinement", confined.error));
  } else if (arguments.judge) {
    verdict.result = ulvenar::JudgeTiff(kTiffDescriptor);
  } else {
    ulvenar::DescriptorSink output(kOutputDescriptor);
    verdict.result = ulvenar::WriteFormat(*arguments.format, kTiffDescriptor, arguments.name, output);
    // The run syncs it too before the rename; done here, that wait is off its thread.
    if (verdict.result && ::fdatasync(kOutputDescriptor) != 0)
      verdict.result = ulvenar::WriteResult::SinkFailed(ulvenar::SystemCallFailure("fdatasync", errno));
  }
  Tell(ulvenar::VerdictText(verdict));
  return verdict.result ? 0 : 1;
}

int RunTimed(const Arguments& arguments, const ulvenar::WriterConfinement& confined, int input, int output) {
  if (confined.error != 0) {
    std::fprintf(stderr, "ulvenar-writer: %s\n", std::strerror(confined.error));
    return 1;
  }
  const ulvenar::BitmapEncoder encoder = ulvenar::FormatEncoder(*arguments.format, arguments.pngWorkers);
  for (int i = 0; i < arguments.repeat; ++i) {
    if (::ftruncate(output, 0) != 0 || ::lseek(output, 0, SEEK_SET) != 0) return 1;
    ulvenar::DescriptorSink sink(output);
    if (!encoder) {
      const auto start = Clock::now();
      const ulvenar::WriteResult copied = ulvenar::WriteFormat(*arguments.format, input, arguments.input, sink);
      if (!copied) {
        std::fprintf(stderr, "ulvenar-writer: %s\n", copied.reason().c_str());
        return 1;
      }
      std::printf("load_ms 0.0 write_ms %.1f\n", MillisecondsSince(start));
      continue;
    }
    try {
      const auto loadStart = Clock::now();
      ulvenar::Bitmap bitmap = ulvenar::LoadTiffBitmap(input, arguments.input);
      const double loadMs = MillisecondsSince(loadStart);
      const auto writeStart = Clock::now();
      const ulvenar::WriteResult written = encoder(bitmap, sink);
      if (!written || !sink.Flush()) {
        std::fprintf(stderr, "ulvenar-writer: writing %s failed: %s\n", arguments.output.c_str(),
                     sink.FailureReason().c_str());
        return 1;
      }
      std::printf("load_ms %.1f write_ms %.1f\n", loadMs, MillisecondsSince(writeStart));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "ulvenar-writer: %s\n", error.what());
      return 1;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list-formats") == 0) {
    ulvenar::PrintFormatTable(stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::optional<Arguments> arguments = Parse(argc, argv);
  if (!arguments) return Usage();
  // Two arenas for every thread of the deflate: each arena's reservation
  // counts against the memory limit, and one row needs no more.
  ::mallopt(M_ARENA_MAX, 2);
  ulvenar::SilenceTiffMessages();
  if (arguments->descriptors) return RunForTheRow(*arguments, ulvenar::ConfineWriter(arguments->policy));
  const int input = ::open(arguments->input.c_str(), O_RDONLY | O_CLOEXEC);
  const int output = ::open(arguments->output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (input < 0 || output < 0) {
    std::fprintf(stderr, "ulvenar-writer: cannot open %s\n",
                 (input < 0 ? arguments->input : arguments->output).c_str());
    return 1;
  }
  return RunTimed(*arguments, ulvenar::ConfineWriter(arguments->policy), input, output);
}
