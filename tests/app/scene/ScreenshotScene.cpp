// Puts the real window, with the real dialogs and shell, into one state for
// scripts/screenshot.sh:
//   idle     three raw files listed through AddSourceFile, the folder proposed
//   busy     the same, then the busy state with a progress text
//   convert  the same, then Convert (JPEG) into the files' folder; the
//            summary message box ends up over the window
//   bad      the undecodable samples listed instead, then Convert; the
//            decoder's failure message ends up over the window
// The raw files are made in $ULVENAR_SCENE_DIR (else a folder under /tmp).
// Every message box, every file handed to the opener and every call for
// attention is also written to standard output as a line ("message <text>",
// "open <path>", "attention"), for tests that drive this tool as a program.
// With ULVENAR_SCENE_FREE_DECODER set, the decoder beside the tool runs
// outside its sandbox and is taken as it is: tests put a shell-script
// stand-in there.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "AppIcon.h"
#include "ConversionRun.h"
#include "ConvertForms.h"
#include "PathText.h"
#include "QtPlatform.h"
#include "QuitOnSignals.h"
#include "RawFixture.h"
#include "StandInDecoder.h"
#include "TiffLoader.h"

namespace {

using namespace ulvenar;

void Say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

// The real dialogs and shell, with what they were asked to show said aloud.
class AnnouncingPlatform final : public Platform {
 public:
  std::optional<QStringList> GetOpenFileNames(QFileDialog& dialog) override { return real_.GetOpenFileNames(dialog); }
  std::optional<QString> BrowseForFolder(QWidget* owner, const QString& prompt, const QString& initial) override {
    return real_.BrowseForFolder(owner, prompt, initial);
  }
  MessageAnswer ShowMessage(QWidget* owner, MessageKind kind, MessageButtons buttons, const QString& text) override {
    Say(QStringLiteral("message ") + text);
    return real_.ShowMessage(owner, kind, buttons, text);
  }
  void ShowSimpleMessage(QWidget* owner, const QString& text) override {
    Say(QStringLiteral("message ") + text);
    real_.ShowSimpleMessage(owner, text);
  }
  void OpenUrl(const QUrl& url) override { real_.OpenUrl(url); }
  void OpenFile(const QString& path) override {
    Say(QStringLiteral("open ") + path);
    real_.OpenFile(path);
  }
  void AskForAttention(QWidget* window) override {
    Say(QStringLiteral("attention"));
    real_.AskForAttention(window);
  }

 private:
  QtPlatform real_;
};

}  // namespace

int main(int argc, char* argv[]) {
  SilenceTiffMessages();
  QApplication application(argc, argv);
  QApplication::setWindowIcon(LoadAppIcon());
  const StopToken& stop = QuitOnTerminationSignals();
  const QString scenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("idle");
  const QStringList scenarios = {QStringLiteral("idle"), QStringLiteral("busy"), QStringLiteral("convert"),
                                 QStringLiteral("bad")};
  if (!scenarios.contains(scenario)) {
    std::fprintf(stderr, "usage: ulvenar-screenshot-scene idle|busy|convert|bad\n");
    return 2;
  }

  QString folder = qEnvironmentVariable("ULVENAR_SCENE_DIR");
  if (folder.isEmpty()) folder = QDir::tempPath() + QStringLiteral("/ulvenar-scene");
  QDir().mkpath(folder);
  QStringList files;
  if (scenario == QLatin1String("bad")) {
    const QDir samples(QStringLiteral(ULVENAR_BAD_SAMPLES_DIR));
    for (const QString& name : samples.entryList({QStringLiteral("*.cr2"), QStringLiteral("*.crw")}, QDir::Files))
      files << samples.filePath(name);
  } else
    try {
      const struct {
        const char* name;
        int width, height;
      } raws[] = {{"IMG_0001.CR2", 900, 600}, {"IMG_0002.CR2", 600, 900}, {"IMG_0003.CRW", 1200, 800}};
      std::uint32_t seed = 1;
      for (const auto& raw : raws) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(raw.name);
        test::WriteRawFixture(ToLocalPath(path), test::PhotoLikeScene(raw.width, raw.height, seed++));
        files << path;
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "ulvenar-screenshot-scene: %s\n", error.what());
      return 1;
    }

  AnnouncingPlatform platform;
  RunSetup setup = ProgramRunSetup();
  // A stand-in decoder beside a copy of this program: run free and taken as it is.
  if (!qEnvironmentVariableIsEmpty("ULVENAR_SCENE_FREE_DECODER")) {
    setup.options.confinement = DecoderConfinement::Unconfined;
    setup.options.signature = test::SignatureOfFile(setup.appDir + "dcraw");
  }
  TConvertForm form(platform, stop, setup);
  form.show();
  for (const QString& file : files) form.AddSourceFile(file);
  if (scenario == QLatin1String("bad")) form.FolderEdit->setText(folder);

  if (scenario == QLatin1String("busy")) {
    QTimer::singleShot(0, &form, [&form] {
      form.SetControlsEnabled(false);
      form.ShowProgress("Converting \"IMG_0002.CR2\"...");
      std::puts("busy");  // tells a test driving this tool that the state is reached
      std::fflush(stdout);
    });
  } else if (scenario == QLatin1String("convert") || scenario == QLatin1String("bad")) {
    QTimer::singleShot(200, &form, [&form] { form.ConvertButton->click(); });
  }
  // A signal answered before the event loop runs would be forgotten by it
  // (exec starts afresh): such a request ends the program here.
  if (stop.Requested()) return 0;
  return QApplication::exec();
}
