// ulvenar-make-raw [--size WxH] [--seed N] FILE
// ulvenar-make-raw [--size WxH] --count N FOLDER
//
// Writes decodable raw files of photo-like scenes with the tests' raw fixture.
// The first form writes one file, by default the report's 20-megapixel picture
// (5472x3648, seed 20), so that every run and every developer converts the
// same sensor data. The second writes FOLDER/IMG_0001.CR2 ... IMG_N.CR2, each
// a different scene: the seed is the file's number. Exit status: 0 written,
// 1 a file could not be written, 2 bad arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "RawFixture.h"

namespace {

// The decoder refuses smaller pictures; larger ones would take gigabytes to make.
constexpr long kMinSide = 22;
constexpr long kMaxSide = 20000;
constexpr long kMaxCount = 9999;

struct Arguments {
  int width = 5472;
  int height = 3648;
  std::uint32_t seed = 20;
  long count = 0;  // 0: one file at `target`
  std::string target;
};

std::optional<long> ParseNumber(const char* text, long low, long high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

bool ParseSize(const char* text, Arguments& arguments) {
  const char* cross = std::strchr(text, 'x');
  if (cross == nullptr) return false;
  const std::optional<long> width = ParseNumber(std::string(text, cross).c_str(), kMinSide, kMaxSide);
  const std::optional<long> height = ParseNumber(cross + 1, kMinSide, kMaxSide);
  if (!width || !height) return false;
  arguments.width = static_cast<int>(*width);
  arguments.height = static_cast<int>(*height);
  return true;
}

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  bool seedGiven = false;
  int arg = 1;
  for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
    const char* value = argv[arg + 1];
    if (std::strcmp(argv[arg], "--size") == 0) {
      if (!ParseSize(value, arguments)) return std::nullopt;
    } else if (std::strcmp(argv[arg], "--seed") == 0) {
      const std::optional<long> seed = ParseNumber(value, 0, UINT32_MAX);
      if (!seed) return std::nullopt;
      arguments.seed = static_cast<std::uint32_t>(*seed);
      seedGiven = true;
    } else if (std::strcmp(argv[arg], "--count") == 0) {
      const std::optional<long> count = ParseNumber(value, 1, kMaxCount);
      if (!count) return std::nullopt;
      arguments.count = *count;
    } else {
      return std::nullopt;
    }
  }
  // A batch's seeds are its file numbers.
  if (argc - arg != 1 || (seedGiven && arguments.count > 0)) return std::nullopt;
  arguments.target = argv[arg];
  return arguments;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ulvenar-make-raw [--size WxH] [--seed N] FILE\n"
               "       ulvenar-make-raw [--size WxH] --count N FOLDER\n"
               "  sides %ld to %ld (default 5472x3648), seed default 20, count 1 to %ld\n",
               kMinSide, kMaxSide, kMaxCount);
  return 2;
}

void WriteOne(const std::string& path, const Arguments& arguments, std::uint32_t seed) {
  ulvenar::test::WriteRawFixture(path, ulvenar::test::PhotoLikeScene(arguments.width, arguments.height, seed));
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = ParseArguments(argc, argv);
  if (!arguments) return Usage();
  try {
    if (arguments->count == 0) {
      WriteOne(arguments->target, *arguments, arguments->seed);
      return 0;
    }
    for (long number = 1; number <= arguments->count; ++number) {
      char name[32];
      std::snprintf(name, sizeof name, "/IMG_%04ld.CR2", number);
      WriteOne(arguments->target + name, *arguments, static_cast<std::uint32_t>(number));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ulvenar-make-raw: %s\n", error.what());
    return 1;
  }
  return 0;
}
