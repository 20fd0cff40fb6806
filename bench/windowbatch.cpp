// ulvenar-window-batch [--format FORMAT] OUTPUT_FOLDER RAW...
//
// One batch through the real window, timed by the program's own clock: the
// window is shown with the raw files listed, the folder typed and the format
// chosen, and once it is painted Convert is pressed; the time from the press
// to the summary's message box is what a user waits, the window's own costs
// (the self-check of the session's first Convert, painting, the waits for the
// rows, the commits on the window's thread) included. The message boxes are
// answered at once (Yes to every question) and the last output is not opened;
// everything else is the program's own. Runs on any Qt platform (Xvfb with
// scripts/with-xvfb.sh, or offscreen).
//
// Prints every message box, then "convert_to_summary_ms X". Exit status: 0 the
// batch ended in its summary, 1 anything less, 2 bad arguments.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "ConvertForms.h"
#include "OutputFormats.h"
#include "Platform.h"
#include "QuitOnSignals.h"
#include "TiffLoader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every message box at once and remembers when the summary came.
class TimingPlatform final : public ulvenar::Platform {
 public:
  std::optional<Clock::time_point> summary;
  bool failed = false;

  std::optional<QStringList> GetOpenFileNames(QFileDialog&) override { return std::nullopt; }
  std::optional<QString> BrowseForFolder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  ulvenar::MessageAnswer ShowMessage(QWidget*, ulvenar::MessageKind kind, ulvenar::MessageButtons,
                                     const QString& text) override {
    if (text.startsWith(QStringLiteral("Successfully convert"))) summary = Clock::now();
    if (kind == ulvenar::MessageKind::Error) failed = true;
    std::printf("message %s\n", text.toLocal8Bit().constData());
    return ulvenar::MessageAnswer::Yes;
  }
  void ShowSimpleMessage(QWidget*, const QString& text) override {
    std::printf("message %s\n", text.toLocal8Bit().constData());
  }
  void OpenUrl(const QUrl&) override {}
  void OpenFile(const QString&) override {}
  void AskForAttention(QWidget*) override {}
};

}  // namespace

int main(int argc, char* argv[]) {
  ulvenar::SilenceTiffMessages();
  QApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  int arg = 1;
  int formatIndex = 0;
  if (arguments.size() > 2 && arguments[1] == QLatin1String("--format")) {
    const ulvenar::OutputFormat* format = ulvenar::FormatNamed(arguments[2].toStdString());
    if (format == nullptr) return 2;
    formatIndex = ulvenar::FormatIndexOf(*format);
    arg = 3;
  }
  if (arguments.size() - arg < 2) {
    std::fprintf(stderr, "usage: ulvenar-window-batch [--format FORMAT] OUTPUT_FOLDER RAW...\n");
    return 2;
  }
  const ulvenar::StopToken& stop = ulvenar::QuitOnTerminationSignals();
  TimingPlatform platform;
  ulvenar::TConvertForm form(platform, stop, ulvenar::ProgramRunSetup());
  form.show();
  for (int i = arg + 1; i < arguments.size(); ++i) form.AddSourceFile(arguments[i]);
  form.FolderEdit->setText(arguments[arg]);
  form.FormatItems[static_cast<std::size_t>(formatIndex)]->setChecked(true);
  std::optional<Clock::time_point> pressed;
  // Pressed once the window has been shown and its first paint has gone out.
  QTimer::singleShot(0, &form, [&] {
    pressed = Clock::now();
    form.ConvertButton->click();
    QCoreApplication::exit(0);
  });
  QApplication::exec();
  if (!pressed || !platform.summary || platform.failed) return 1;
  std::printf("convert_to_summary_ms %.1f\n",
              std::chrono::duration<double, std::milli>(*platform.summary - *pressed).count());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
