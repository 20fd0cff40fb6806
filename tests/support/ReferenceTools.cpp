/*
 * Starts external image programs, collects what they print, and measures pictures against one
 * another. External programs go through RunTool, which hands standard output back as bytes; its
 * callers check the exit status and turn a failure into an empty result. The BMP checks parse the
 * file's bytes directly, and the two comparison measures work on decoded samples alone. The
 * functions share no state, so tests may call them in any order.
 */
#include "ReferenceTools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>

#include "RunLeftovers.h"
#include "TestFiles.h"

extern char** environ;

namespace ulvenar::test {

// Standard output goes to a scratch file, not a pipe: a large picture could fill a pipe and block
// the child while this function waits for it to end. An empty argument list, a failed start and
// death by a signal all leave exitStatus at -1.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input) {
  ToolRun run;
  if (arguments.empty()) return run;
  TempDir scratch;
  const std::string outputPath = scratch.File("stdout");
  std::vector<char*> argv;
  std::vector<std::string> copies = arguments;
  // argv points into these copies because the spawn call takes writable strings, so copies must
  // stay unchanged until the child is started.
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return run;
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would still be 0 and pass for a
  // successful exit.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (PathExists(outputPath)) run.output = ReadFileBytes(outputPath);
  return run;
}

// The suffix [0] picks the first image of a file that holds several. Without it the sizes of two
// frames would run together, as in "640 480640 480", and both frames' samples would follow each
// other.
RgbPixels ReadWithImageMagick(const std::string& path) {
  // The size first, then the samples: "rgb:" output has no header to parse.
  const ToolRun size = RunTool({"identify", "-format", "%w %h", path + "[0]"});
  RgbPixels pixels;
  if (size.exitStatus != 0) return pixels;
  const std::string text(size.output.begin(), size.output.end());
  if (std::sscanf(text.c_str(), "%d %d", &pixels.width, &pixels.height) != 2) return {};
  const ToolRun samples = RunTool({"convert", path + "[0]", "-alpha", "off", "-depth", "8", "rgb:-"});
  // A 2x2 picture must give exactly 2 * 2 * 3 = 12 bytes; with another count the samples do not
  // fit the size read before.
  if (samples.exitStatus != 0 ||
      samples.output.size() != static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) * 3)
    return {};
  pixels.rgb = samples.output;
  return pixels;
}

void WritePpm(const std::string& path, const RgbPixels& pixels) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << pixels.width << ' ' << pixels.height << "\n255\n";
  file.write(reinterpret_cast<const char*>(pixels.rgb.data()), static_cast<std::streamsize>(pixels.rgb.size()));
  // The stream buffers its output, so a write error may show only at the flush; a failed open is
  // caught here too.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> CjpegFile(const RgbPixels& pixels, int quality) {
  TempDir scratch;
  const std::string ppm = scratch.File("in.ppm");
  WritePpm(ppm, pixels);
  // Given no file names, cjpeg reads the PPM from standard input and writes the JPEG to standard
  // output, where RunTool collects it.
  const ToolRun cjpeg = RunTool({"cjpeg", "-quality", std::to_string(quality), "-baseline", "-dct", "float"}, ppm);
  return cjpeg.exitStatus == 0 ? cjpeg.output : std::vector<std::uint8_t>{};
}

namespace {

// Starts at the highest byte and shifts it up: 36 04 00 00 in hex gives 0x436 = 1078. Reading past
// the end throws std::out_of_range.
std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

}  // namespace

int BmpBitsPerPixel(const std::vector<std::uint8_t>& bmp) {
  // The field takes bytes 28 and 29, hence the minimum of 30.
  if (bmp.size() < 30 || bmp[0] != 'B' || bmp[1] != 'M') return 0;
  return static_cast<int>(LittleEndian(bmp, 28, 2));
}

// Unpacks each index from the file and compares it with the one a full search of the file's own
// table finds. Rows are numbered from the top, and a wrong row is listed once, however many of its
// pixels differ.
std::vector<int> RowsNotNearest(const std::vector<std::uint8_t>& bmp, const RgbPixels& reference) {
  const std::uint32_t pixelsAt = LittleEndian(bmp, 10, 4);
  const std::uint32_t headerSize = LittleEndian(bmp, 14, 4);
  const int bits = BmpBitsPerPixel(bmp);
  const std::uint32_t used = LittleEndian(bmp, 46, 4);
  // Zero in this field means a full table: 1 << 4 = 16 or 1 << 8 = 256 entries.
  const std::size_t entries = used != 0 ? used : std::size_t{1} << bits;
  std::vector<std::array<int, 3>> table;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = 14 + headerSize + 4 * i;  // blue, green, red, reserved
    table.push_back({bmp.at(at + 2), bmp.at(at + 1), bmp.at(at)});
  }
  const auto nearest = [&table](const std::uint8_t* rgb) {
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < table.size(); ++i) {
      long distance = 0;
      for (int c = 0; c < 3; ++c) distance += static_cast<long>(rgb[c] - table[i][c]) * (rgb[c] - table[i][c]);
      // The strict comparison keeps the lowest index on a tie; -1 means nothing is measured yet.
      if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, best = static_cast<int>(i);
    }
    return best;
  };
  std::map<std::uint32_t, int> memo;  // a photograph repeats its colours
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 8 bits are 40 bits, and (40 + 31) / 32 *
  // 4 = 8 bytes.
  const std::size_t stride = (static_cast<std::size_t>(reference.width) * bits + 31) / 32 * 4;
  std::vector<int> wrong;
  for (int y = 0; y < reference.height; ++y) {
    const std::size_t row = pixelsAt + static_cast<std::size_t>(reference.height - 1 - y) * stride;
    for (int x = 0; x < reference.width; ++x) {
      const std::uint8_t packed = bmp.at(row + static_cast<std::size_t>(x) * bits / 8);
      // Two 4-bit pixels share a byte, the left one in the high half: x = 3 reads byte 3 * 4 / 8 =
      // 1, low half.
      const int index = bits == 8 ? packed : (x % 2 == 0 ? packed >> 4 : packed & 0x0F);
      const std::uint8_t* rgb = &reference.rgb[(static_cast<std::size_t>(y) * reference.width + x) * 3];
      const std::uint32_t key = static_cast<std::uint32_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2];
      auto [found, isNew] = memo.try_emplace(key, 0);
      if (isNew) found->second = nearest(rgb);
      if (index != found->second) {
        wrong.push_back(y);
        break;
      }
    }
  }
  return wrong;
}

// dcraw writes its TIFF beside its input, so working on a copy keeps the source's folder
// untouched.
std::vector<std::uint8_t> DecodeAlone(const std::string& rawPath) {
  TempDir alone;
  const std::string copy = alone.File("alone.cr2");
  WriteFileBytes(copy, ReadFileBytes(rawPath));
  if (RunTool({BundledDecoderFolder() + "dcraw", "-T", copy}).exitStatus != 0) return {};
  const std::string tiff = alone.File("alone.tiff");
  return PathExists(tiff) ? ReadFileBytes(tiff) : std::vector<std::uint8_t>{};
}

// The samples are widened to int before subtraction, so 10 - 20 is -10 and does not wrap. 255 is
// the largest mean possible, so mismatched or empty pictures rank as worst.
double MeanDifference(const RgbPixels& a, const RgbPixels& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty() || a.rgb.size() != b.rgb.size()) return 255.0;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / static_cast<double>(a.rgb.size());
}

// Each channel of a block is an entry of its own, which is why swapped channels lower the result.
// An even change of brightness does not: v = 2u + 10 still gives 1. The grid must not be finer
// than the picture, so that each block has pixels to average.
double BlockCorrelation(const RgbPixels& a, const RgbPixels& b, int columns, int rows) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty() || a.rgb.size() != b.rgb.size()) return 0.0;
  const auto averages = [columns, rows](const RgbPixels& image) {
    std::vector<double> sums(static_cast<std::size_t>(columns) * rows * 3, 0.0);
    std::vector<double> counts(static_cast<std::size_t>(columns) * rows, 0.0);
    for (int y = 0; y < image.height; ++y) {
      // Blocks may differ in height: 10 rows in 4 blocks split as 3, 2, 3, 2, so pixels are
      // counted per block.
      const int by = y * rows / image.height;
      for (int x = 0; x < image.width; ++x) {
        const std::size_t block = static_cast<std::size_t>(by) * columns + x * columns / image.width;
        const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
        for (int c = 0; c < 3; ++c) sums[block * 3 + c] += image.rgb[at + c];
        counts[block] += 1;
      }
    }
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] /= counts[i / 3];
    return sums;
  };
  const std::vector<double> u = averages(a), v = averages(b);
  const double n = static_cast<double>(u.size());
  double mu = 0, mv = 0;
  for (std::size_t i = 0; i < u.size(); ++i) mu += u[i] / n, mv += v[i] / n;
  double cov = 0, su = 0, sv = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    cov += (u[i] - mu) * (v[i] - mv);
    su += (u[i] - mu) * (u[i] - mu);
    sv += (v[i] - mv) * (v[i] - mv);
  }
  // A picture with equal averages throughout has no variance; returning 0 avoids dividing by zero.
  return su > 0 && sv > 0 ? cov / std::sqrt(su * sv) : 0.0;
}

}  // namespace ulvenar::test
