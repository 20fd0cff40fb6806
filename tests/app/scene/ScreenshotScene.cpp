// Puts the real window, with the real dialogs and shell, into one state for
// scripts/screenshot.sh:
//   idle     three raw files listed through AddSourceFile, the folder proposed
//   busy     the same, then the busy state with a progress text
//   convert  the same, then Convert (JPEG) into the files' folder; the
//            summary message box ends up over the window
//   bad      the undecodable samples listed instead, then Convert; the
//            decoder's failure message ends up over the window
// The raw files are made in $ULVENAR_SCENE_DIR (else a folder under /tmp).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "AppIcon.h"
#include "ConvertForms.h"
#include "PathText.h"
#include "QtPlatform.h"
#include "RawFixture.h"
#include "TerminationSignals.h"
#include "TiffLoader.h"

int main(int argc, char* argv[]) {
  using namespace ulvenar;
  SilenceTiffMessages();
  QApplication application(argc, argv);
  QApplication::setWindowIcon(LoadAppIcon());
  QuitOnTerminationSignals();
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
  } else try {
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

  QtPlatform platform;
  TConvertForm form(platform);
  form.show();
  for (const QString& file : files) form.AddSourceFile(file);
  if (scenario == QLatin1String("bad")) form.FolderEdit->setText(folder);

  if (scenario == QLatin1String("busy")) {
    QTimer::singleShot(0, &form, [&form] {
      form.SetControlsEnabled(false, EditColour::ButtonFace);
      form.ShowProgress("Converting \"IMG_0002.CR2\"...");
      std::puts("busy");  // tells a test driving this tool that the state is reached
      std::fflush(stdout);
    });
  } else if (scenario == QLatin1String("convert") || scenario == QLatin1String("bad")) {
    QTimer::singleShot(200, &form, [&form] { form.ConvertButton->click(); });
  }
  return QApplication::exec();
}
