#include "ReferenceTools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "RunLeftovers.h"
#include "TestFiles.h"

extern char** environ;

namespace ulvenar::test {

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input) {
  ToolRun run;
  if (arguments.empty()) return run;
  TempDir scratch;
  const std::string outputPath = scratch.File("stdout");
  std::vector<char*> argv;
  std::vector<std::string> copies = arguments;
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
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (PathExists(outputPath)) run.output = ReadFileBytes(outputPath);
  return run;
}

RgbPixels ReadWithImageMagick(const std::string& path) {
  // The size first, then the samples: "rgb:" output has no header to parse.
  const ToolRun size = RunTool({"identify", "-format", "%w %h", path + "[0]"});
  RgbPixels pixels;
  if (size.exitStatus != 0) return pixels;
  const std::string text(size.output.begin(), size.output.end());
  if (std::sscanf(text.c_str(), "%d %d", &pixels.width, &pixels.height) != 2) return {};
  const ToolRun samples = RunTool({"convert", path + "[0]", "-alpha", "off", "-depth", "8", "rgb:-"});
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
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> DecodeAlone(const std::string& rawPath) {
  TempDir alone;
  const std::string copy = alone.File("alone.cr2");
  WriteFileBytes(copy, ReadFileBytes(rawPath));
  if (RunTool({BundledDecoderFolder() + "dcraw", "-T", copy}).exitStatus != 0) return {};
  const std::string tiff = alone.File("alone.tiff");
  return PathExists(tiff) ? ReadFileBytes(tiff) : std::vector<std::uint8_t>{};
}

double MeanDifference(const RgbPixels& a, const RgbPixels& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty() || a.rgb.size() != b.rgb.size()) return 255.0;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / static_cast<double>(a.rgb.size());
}

double BlockCorrelation(const RgbPixels& a, const RgbPixels& b, int columns, int rows) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty() || a.rgb.size() != b.rgb.size()) return 0.0;
  const auto averages = [columns, rows](const RgbPixels& image) {
    std::vector<double> sums(static_cast<std::size_t>(columns) * rows * 3, 0.0);
    std::vector<double> counts(static_cast<std::size_t>(columns) * rows, 0.0);
    for (int y = 0; y < image.height; ++y) {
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
  return su > 0 && sv > 0 ? cov / std::sqrt(su * sv) : 0.0;
}

}  // namespace ulvenar::test
