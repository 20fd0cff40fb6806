// While a run waits for a decoder the window goes on handling its events: it
// repaints, answers the window manager and keeps its busy state (controls
// disabled, a close refused). A window that stops turning for the length of
// a decode is one a desktop offers to force-quit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "ConversionRun.h"
#include "FormFixture.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar::test {
namespace {

TEST(ResponsiveWhileBusy, TheEventLoopTurnsWhileTheDecoderRuns) {
  TempDir dir, appDir;
  std::filesystem::create_directory(dir.File("out"));
  WriteRgbTiff(dir.File("red.tiff"), RgbImage::RedOnBlue(7, 5));
  WriteStandInDecoderWithSignature(appDir.Path(),
                                   "tiff=\"${2%.*}.tiff\"\nsleep 1.5\ncat '" + dir.File("red.tiff") + "' > \"$tiff\"\n",
                                   BundledDecoderSignature());
  WriteFileText(dir.File("IMG_0001.CR2"), "raw");

  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.Run().Decoder().FAppDir = appDir.Path() + "/";
  form.Run().Decoder().SetConfinement(DecoderConfinement::Unconfined);  // a shell script
  form.show();
  form.AddSourceFile(QString::fromStdString(dir.File("IMG_0001.CR2")));
  form.FolderEdit->setText(QString::fromStdString(dir.File("out")));

  int busyTicks = 0;
  bool closeRefused = false;
  bool controlsDisabled = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, &form, [&] {
    if (!form.LogPanel->isVisible()) return;
    // Well inside the decode: the busy state is whole there.
    if (++busyTicks != 10) return;
    controlsDisabled = !form.ConvertButton->isEnabled() && !form.CloseButton->isEnabled() &&
                       !form.FolderEdit->isEnabled() && !form.AddButton->isEnabled();
    closeRefused = !form.close();
  });
  ticker.start(20);
  form.ConvertButton->click();  // returns when the run is over
  ticker.stop();

  // A decode of 1.5 s leaves room for some 75 ticks; a run that blocks gets a handful.
  EXPECT_GE(busyTicks, 30);
  EXPECT_TRUE(closeRefused) << "a busy window must refuse to close";
  EXPECT_TRUE(controlsDisabled);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(PathExists(dir.File("out/IMG_0001.jpg")));
}

}  // namespace
}  // namespace ulvenar::test
