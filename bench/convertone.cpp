// ulvenar-convert-one [--unconfined] FORMAT_INDEX RAW_FILE OUTPUT_FOLDER
//
// --unconfined runs the decoder outside its sandbox, to measure what the
// sandbox costs; the program itself never does.
//
// One whole conversion exactly as the Convert button runs it (the checks, the
// copy of the raw file, the bundled decoder beside this program, the load, the
// writer and the output test), with a console standing in for the window: it
// answers Yes to every question, prints every message on standard error and
// opens nothing. Its time is therefore the time a user waits for one file.
//
// At the end it prints two lines on standard output: the peak resident memory
// in kilobytes of this process alone and of the largest decoder process it
// waited for (/usr/bin/time reports only the larger of the two), and the CPU
// seconds (user + system) of each, which tell the run's own share apart.
// Exit status: 0 the output was written, 1 the run reported a failure or
// asked nothing to be opened, 2 bad arguments.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ConversionRun.h"

namespace {

class ConsoleHost : public ulvenar::RunHost {
 public:
  ConsoleHost(std::string source, int formatIndex, std::string folder)
      : source_(std::move(source)), formatIndex_(formatIndex), folder_(std::move(folder)) {}

  ulvenar::MessageAnswer ShowMessage(ulvenar::MessageKind kind, ulvenar::MessageButtons buttons,
                                     const std::string& text) override {
    std::fprintf(stderr, "%s: %s%s\n", KindName(kind), text.c_str(),
                 buttons == ulvenar::MessageButtons::YesNo ? " [Yes]" : "");
    if (kind == ulvenar::MessageKind::Error) failed_ = true;
    return buttons == ulvenar::MessageButtons::YesNo ? ulvenar::MessageAnswer::Yes : ulvenar::MessageAnswer::Ok;
  }
  void ProcessPendingMessages() override {}
  int RowCount() const override { return 1; }
  std::string RowPath(int) const override { return source_; }
  int FormatIndex() const override { return formatIndex_; }
  std::string FolderText() const override { return folder_; }
  void SetFolderText(const std::string& text) override { folder_ = text; }
  void SelectRow(int) override {}
  void SetControlsEnabled(bool, ulvenar::EditColour) override {}
  void ShowProgress(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void OpenWithShell(const std::string& path) override {
    std::fprintf(stderr, "would open %s\n", path.c_str());
    opened_ = true;
  }

  // The run ended in its summary and no error box was shown on the way.
  bool Succeeded() const { return opened_ && !failed_; }

 private:
  static const char* KindName(ulvenar::MessageKind kind) {
    switch (kind) {
      case ulvenar::MessageKind::Information: return "information";
      case ulvenar::MessageKind::Confirmation: return "question";
      case ulvenar::MessageKind::Error: return "error";
    }
    return "message";
  }

  std::string source_;
  int formatIndex_;
  std::string folder_;
  bool failed_ = false;
  bool opened_ = false;
};

// The folder of this executable, ending in "/": the decoder is looked for there.
std::string ProgramFolder() {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  buffer[length] = '\0';
  const std::string path(buffer);
  return path.substr(0, path.rfind('/') + 1);
}

struct ResourceUse {
  long peakKilobytes = -1;
  double cpuSeconds = -1;
};

ResourceUse UsageOf(int who) {
  rusage usage{};
  if (::getrusage(who, &usage) != 0) return {};
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

int Usage() {
  std::fprintf(stderr, "usage: ulvenar-convert-one [--unconfined] FORMAT_INDEX RAW_FILE OUTPUT_FOLDER\n"
                       "  FORMAT_INDEX: 0 JPEG, 1 GIF, 2 BMP 32, 3 PNG, 4 TIFF, 5 BMP 24, 6 BMP 8, 7 BMP 4\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool unconfined = argc > 1 && std::string(argv[1]) == "--unconfined";
  if (unconfined) {
    --argc;
    ++argv;
  }
  if (argc != 4) return Usage();
  char* end = nullptr;
  const long format = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || format < 0 || format > 7) return Usage();
  const std::string appDir = ProgramFolder();
  if (appDir.empty()) {
    std::fprintf(stderr, "ulvenar-convert-one: cannot find this program's folder\n");
    return 1;
  }

  ConsoleHost host(argv[2], static_cast<int>(format), argv[3]);
  try {
    ulvenar::ConversionRun run(host, appDir);
    if (unconfined) run.Decoder().SetConfinement(ulvenar::DecoderConfinement::Unconfined);
    run.ConvertButtonClick();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ulvenar-convert-one: %s\n", error.what());
    return 1;
  }
  // After the run: the stage and its private folder are gone, the decoder reaped.
  const ResourceUse self = UsageOf(RUSAGE_SELF);
  const ResourceUse decoder = UsageOf(RUSAGE_CHILDREN);
  std::printf("peak_rss_kb self %ld decoder %ld\n", self.peakKilobytes, decoder.peakKilobytes);
  std::printf("cpu_s self %.3f decoder %.3f\n", self.cpuSeconds, decoder.cpuSeconds);
  return host.Succeeded() ? 0 : 1;
}
