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

// The stand-in decoder does not end until the window has handled a timer's
// event while the decoder runs: a run that blocked the event loop would never
// release it, and would end only at its wait, with the decoder's failure.
TEST(ResponsiveWhileBusy, TheEventLoopTurnsWhileTheDecoderRuns) {
  TempDir dir, appDir;
  std::filesystem::create_directory(dir.File("out"));
  WriteRgbTiff(dir.File("red.tiff"), RgbImage::RedOnBlue(7, 5));
  const std::string started = dir.File("started"), release = dir.File("release");
  const DecoderSignature signature = WriteStandInDecoder(
      appDir.Path(), "tiff=\"${2%.*}.tiff\"\n: > '" + started + "'\nwhile [ ! -e '" + release +
                         "' ]; do sleep 0.02; done\ncat '" + dir.File("red.tiff") + "' > \"$tiff\"\n");
  WriteFileText(dir.File("IMG_0001.CR2"), "raw");

  FormFixture fixture(kDesignDpi, RunSetup{appDir.Path() + "/", StandInRunOptions(signature)});
  TConvertForm& form = *fixture.form;
  form.show();
  form.AddSourceFile(QString::fromStdString(dir.File("IMG_0001.CR2")));
  form.FolderEdit->setText(QString::fromStdString(dir.File("out")));

  bool released = false;
  bool closeRefused = false;
  bool controlsDisabled = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, &form, [&] {
    // Inside the decode: the busy state is whole there.
    if (released || !PathExists(started)) return;
    controlsDisabled = !form.ConvertButton->isEnabled() && !form.CloseButton->isEnabled() &&
                       !form.FolderEdit->isEnabled() && !form.AddButton->isEnabled() && form.LogPanel->isVisible();
    closeRefused = !form.close();
    WriteFileText(release, "");
    released = true;
  });
  ticker.start(20);
  form.ConvertButton->click();  // returns when the run is over
  ticker.stop();

  EXPECT_TRUE(released) << "no event was handled while the decoder ran";
  EXPECT_TRUE(closeRefused) << "a busy window must refuse to close";
  EXPECT_TRUE(controlsDisabled);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(fixture.platform.calls, (std::vector<std::string>{"message Information Ok: Successfully convert 1 file(s).",
                                                              "file " + dir.File("out/IMG_0001.jpg")}));
  EXPECT_TRUE(PathExists(dir.File("out/IMG_0001.jpg")));
}

}  // namespace
}  // namespace ulvenar::test
