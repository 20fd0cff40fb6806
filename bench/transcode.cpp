// ulvenar-transcode [--repeat N] FORMAT_INDEX INPUT.tiff OUTPUT
//
// Loads the TIFF and writes OUTPUT exactly as a conversion run would for that
// format index (4 copies the TIFF), printing the milliseconds of the load and
// of the write, one line per repeat. Exit status: 0 written, 1 the load or the
// writer failed, 2 bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileCopy.h"
#include "OutputFormats.h"
#include "TiffLoader.h"
#include "TiffTranscode.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Usage() {
  std::fprintf(stderr, "usage: ulvenar-transcode [--repeat N] FORMAT_INDEX INPUT.tiff OUTPUT\n"
                       "  FORMAT_INDEX: 0 JPEG, 1 GIF, 2 BMP 32, 3 PNG, 4 TIFF copy, 5 BMP 24, 6 BMP 8, 7 BMP 4\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--repeat") == 0) {
    repeat = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  if (argc - arg != 3 || repeat < 1) return Usage();
  char* end = nullptr;
  const long format = std::strtol(argv[arg], &end, 10);
  if (*end != '\0' || format < 0 || format > 7) return Usage();
  const std::string input = argv[arg + 1];
  const std::string output = argv[arg + 2];

  ulvenar::SilenceTiffMessages();
  for (int i = 0; i < repeat; ++i) {
    if (format == 4) {
      const auto start = Clock::now();
      if (!ulvenar::CopyFileReplacing(input, output)) {
        std::fprintf(stderr, "ulvenar-transcode: copying %s failed\n", input.c_str());
        return 1;
      }
      std::printf("load_ms 0.0 write_ms %.1f\n", MillisecondsSince(start));
      continue;
    }
    const auto loadStart = Clock::now();
    double loadMs = 0;
    try {
      ulvenar::Bitmap bitmap = ulvenar::LoadTiffBitmap(input);
      loadMs = MillisecondsSince(loadStart);
      const auto writeStart = Clock::now();
      if (!ulvenar::SaveBitmap(bitmap, output, ulvenar::EncoderForFormatIndex(static_cast<int>(format)))) {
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
