// ulvenar-batch [--format N] OUTPUT_FOLDER RAW...
//
// One conversion run over the raw files, as the Convert button does it, but
// without a window: a console host lists the rows, answers Yes to every
// question and prints every message. The bundled decoder is taken from this
// program's own folder. Each row's progress line carries the resident memory
// at its start and the peak so far, so a batch shows whether memory stays flat;
// the last lines give the peak of this process and of the largest decoder run.
//
// Exit status: 0 every row converted, 1 anything less, 2 bad arguments.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ConversionRun.h"
#include "TiffLoader.h"

namespace {

// "VmRSS" and "VmHWM" of /proc/self/status, in kB.
long StatusKilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "./";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/') + 1);
}

class ConsoleHost : public ulvenar::RunHost {
 public:
  ConsoleHost(std::vector<std::string> rows, int formatIndex, std::string folder)
      : rows_(std::move(rows)), formatIndex_(formatIndex), folder_(std::move(folder)) {}

  ulvenar::MessageAnswer ShowMessage(ulvenar::MessageKind kind, ulvenar::MessageButtons buttons,
                                     const std::string& text) override {
    const char* kindText = kind == ulvenar::MessageKind::Error          ? "error"
                           : kind == ulvenar::MessageKind::Confirmation ? "question"
                                                                        : "information";
    std::printf("[%s] %s%s\n", kindText, text.c_str(), buttons == ulvenar::MessageButtons::YesNo ? " -> Yes" : "");
    std::fflush(stdout);
    if (kind == ulvenar::MessageKind::Error) ++errors_;
    if (text == "Successfully convert " + std::to_string(rows_.size()) + " file(s).") allConverted_ = true;
    return buttons == ulvenar::MessageButtons::YesNo ? ulvenar::MessageAnswer::Yes : ulvenar::MessageAnswer::Ok;
  }
  void ProcessPendingMessages() override {}
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  std::string RowPath(int row) const override { return rows_.at(static_cast<std::size_t>(row)); }
  int FormatIndex() const override { return formatIndex_; }
  std::string FolderText() const override { return folder_; }
  void SetFolderText(const std::string& text) override { folder_ = text; }
  void SelectRow(int row) override { row_ = row; }
  void SetControlsEnabled(bool, ulvenar::EditColour) override {}
  void ShowProgress(const std::string& text) override {
    std::printf("%4d %s resident_kb %ld peak_kb %ld\n", row_ + 1, text.c_str(), StatusKilobytes("VmRSS"),
                StatusKilobytes("VmHWM"));
    std::fflush(stdout);
  }
  void OpenWithShell(const std::string& path) override { std::printf("[open] %s\n", path.c_str()); }

  bool AllConverted() const { return allConverted_ && errors_ == 0; }

 private:
  std::vector<std::string> rows_;
  int formatIndex_;
  std::string folder_;
  int row_ = -1;
  int errors_ = 0;
  bool allConverted_ = false;
};

int Usage() {
  std::fprintf(stderr, "usage: ulvenar-batch [--format N] OUTPUT_FOLDER RAW...\n"
                       "  N: 0 JPEG (default), 1 GIF, 2 BMP 32, 3 PNG, 4 TIFF, 5 BMP 24, 6 BMP 8, 7 BMP 4\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  int format = 0;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--format") == 0) {
    char* end = nullptr;
    format = static_cast<int>(std::strtol(argv[arg + 1], &end, 10));
    if (*end != '\0' || format < 0 || format > 7) return Usage();
    arg += 2;
  }
  if (argc - arg < 2) return Usage();
  const std::string folder = argv[arg++];
  std::vector<std::string> rows(argv + arg, argv + argc);

  ulvenar::SilenceTiffMessages();
  ConsoleHost host(std::move(rows), format, folder);
  {
    ulvenar::ConversionRun run(host, ProgramFolder());
    run.ConvertButtonClick();
  }
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("peak_kb ours %ld decoder %ld\n", self.ru_maxrss, children.ru_maxrss);
  return host.AllConverted() ? 0 : 1;
}
