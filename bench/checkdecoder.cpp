// ulvenar-check-decoder [--repeat N] DECODER
//
// What the decoder check costs each press of Convert: the four bytes of the
// second kilobyte and the SHA-256 of the whole file, as the run makes them
// against the bundled decoder's signature, repeated N times (default 50).
// Prints the milliseconds of one check, the median over the repeats, and
// whether the file passed. Exit status: 0 passed, 1 refused, 2 bad arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DecoderIntegrity.h"

int main(int argc, char** argv) {
  int repeat = 50;
  int arg = 1;
  if (argc > 3 && std::strcmp(argv[1], "--repeat") == 0) {
    repeat = std::atoi(argv[2]);
    arg = 3;
  }
  if (argc - arg != 1 || repeat < 1) {
    std::fprintf(stderr, "usage: ulvenar-check-decoder [--repeat N] DECODER\n");
    return 2;
  }
  const std::string decoder = argv[arg];
  const ulvenar::DecoderSignature signature = ulvenar::BundledDecoderSignature();
  std::vector<double> milliseconds;
  bool passed = false;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    passed = ulvenar::DecoderSignatureMatches(decoder, signature) && ulvenar::DecoderContentsMatch(decoder, signature);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("check_ms %.3f passed %s\n", milliseconds[milliseconds.size() / 2], passed ? "yes" : "no");
  return passed ? 0 : 1;
}
