// ulvenar-transcode [--repeat N] [--png-workers N] FORMAT INPUT.tiff OUTPUT
// ulvenar-transcode --list-formats
//
// Loads the TIFF and writes OUTPUT exactly as a conversion run would for that
// format (a short name such as "bmp24" or an index; the TIFF format copies the
// file), printing the milliseconds of the load and of the write, one line per
// repeat. --png-workers N deflates a PNG on N threads instead of every core
// (the bytes are the same), so that the parallel writer can be timed against
// itself on one core. --list-formats prints the table of formats, one per
// line: index, short name, extension, label, tab-separated. Exit status: 0
// written, 1 the load or the writer failed, 2 bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileCopy.h"
#include "FormatArgument.h"
#include "OutputFormats.h"
#include "PngWriter.h"
#include "TiffLoader.h"
#include "TiffTranscode.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Usage() {
  std::fprintf(stderr,
               "usage: ulvenar-transcode [--repeat N] [--png-workers N] FORMAT INPUT.tiff OUTPUT\n"
               "       ulvenar-transcode --list-formats\n"
               "  FORMAT: %s\n",
               ulvenar::bench::FormatChoices().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list-formats") == 0) {
    ulvenar::bench::PrintFormatTable(stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  int repeat = 1;
  int pngWorkers = 0;  // every core, as a conversion run writes
  int arg = 1;
  while (arg + 1 < argc) {
    if (std::strcmp(argv[arg], "--repeat") == 0) {
      repeat = std::atoi(argv[arg + 1]);
    } else if (std::strcmp(argv[arg], "--png-workers") == 0) {
      pngWorkers = std::atoi(argv[arg + 1]);
      if (pngWorkers < 1) return Usage();
    } else {
      break;
    }
    arg += 2;
  }
  if (argc - arg != 3 || repeat < 1) return Usage();
  const ulvenar::OutputFormat* format = ulvenar::FormatNamed(argv[arg]);
  if (format == nullptr) return Usage();
  const std::string input = argv[arg + 1];
  const std::string output = argv[arg + 2];
  // The TIFF is copied as the decoder wrote it; nothing is encoded.
  const bool copiesTiff = format->encode == nullptr;
  ulvenar::BitmapEncoder encoder = format->encode;
  if (pngWorkers > 0 && format == ulvenar::FormatNamed("png")) {
    encoder = [pngWorkers](ulvenar::Bitmap& bitmap, ulvenar::ByteSink& sink) {
      return ulvenar::EncodePng(bitmap.View(), sink, static_cast<unsigned>(pngWorkers));
    };
  }

  ulvenar::SilenceTiffMessages();
  for (int i = 0; i < repeat; ++i) {
    if (copiesTiff) {
      const auto start = Clock::now();
      if (!ulvenar::CopyFileReplacing(input, output)) {
        std::fprintf(stderr, "ulvenar-transcode: copying %s failed\n", input.c_str());
        return 1;
      }
      std::printf("load_ms 0.0 write_ms %.1f\n", MillisecondsSince(start));
      continue;
    }
    const auto loadStart = Clock::now();
    try {
      ulvenar::Bitmap bitmap = ulvenar::LoadTiffBitmap(input);
      const double loadMs = MillisecondsSince(loadStart);
      const auto writeStart = Clock::now();
      if (!ulvenar::SaveBitmap(bitmap, output, encoder)) {
        std::fprintf(stderr, "ulvenar-transcode: writing %s failed\n", output.c_str());
        return 1;
      }
      std::printf("load_ms %.1f write_ms %.1f\n", loadMs, MillisecondsSince(writeStart));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "ulvenar-transcode: %s\n", error.what());
      return 1;
    }
  }
  return 0;
}
