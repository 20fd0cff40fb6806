// ulvenar-make-raw OUTPUT [WIDTH HEIGHT [SEED]]
//
// Writes one decodable raw file of a photo-like scene with the tests' raw
// fixture: by default the benchmark's 20-megapixel picture (5472 x 3648, seed
// 20), so that every run and every developer converts the same sensor data.
// Exit status: 0 written, 1 the file could not be written, 2 bad arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "RawFixture.h"

namespace {

constexpr int kDefaultWidth = 5472;
constexpr int kDefaultHeight = 3648;
constexpr std::uint32_t kDefaultSeed = 20;
// The decoder refuses smaller pictures; larger ones would take gigabytes to make.
constexpr long kMinSide = 22;
constexpr long kMaxSide = 20000;

bool ParseSide(const char* text, int& side) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < kMinSide || value > kMaxSide) return false;
  side = static_cast<int>(value);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: ulvenar-make-raw OUTPUT [WIDTH HEIGHT [SEED]]  (sides %ld to %ld, default %dx%d, seed %u)\n",
               kMinSide, kMaxSide, kDefaultWidth, kDefaultHeight, kDefaultSeed);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4 && argc != 5) return Usage();
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  std::uint32_t seed = kDefaultSeed;
  if (argc >= 4 && (!ParseSide(argv[2], width) || !ParseSide(argv[3], height))) return Usage();
  if (argc == 5) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || value > UINT32_MAX) return Usage();
    seed = static_cast<std::uint32_t>(value);
  }
  try {
    ulvenar::test::WriteRawFixture(argv[1], ulvenar::test::PhotoLikeScene(width, height, seed));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ulvenar-make-raw: %s\n", error.what());
    return 1;
  }
  return 0;
}
