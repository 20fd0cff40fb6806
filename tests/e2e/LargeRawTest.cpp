// A 20-megapixel raw file, as a current camera makes them, through the whole
// program into JPEG: the output folder chosen in the folder chooser, the busy
// window photographed while the decoder works, the summary, the output a
// full-size picture of the scene.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "EndToEndTest.h"
#include "FileSizeText.h"
#include "Pictures.h"
#include "QtPrinting.h"
#include "RawFixture.h"
#include "Screenshots.h"
#include "ShellOpenLog.h"
#include "TestFiles.h"
#include "UserActions.h"

namespace ulvenar::e2e {
namespace {

using ::testing::ElementsAre;

constexpr int kWidth = 5472;
constexpr int kHeight = 3648;

class LargeRaw : public EndToEndTest {
 protected:
  // The decoder alone takes several seconds on such a file; more on a busy machine.
  LargeRaw() : EndToEndTest(600) {}
};

TEST_F(LargeRaw, TwentyMegapixelsBecomeAFullSizeJpeg) {
  test::TempDir raws;
  const test::RgbImage scene = test::PhotoLikeScene(kWidth, kHeight, 2024);
  const std::string raw = raws.File("IMG_2001.CR2");
  test::WriteRawFixture(raw, scene);
  test::TempDir outputs;
  const QString folder = QString::fromStdString(outputs.Path());

  QStringList chosen;
  script.Then(TypeFileNames(QString::fromStdString(raws.Path()), {"IMG_2001.CR2"}, {"IMG_2001.CR2"}, &chosen));
  Click(form->AddButton);
  ASSERT_EQ(Rows(), QStringList{QString::fromStdString(raw)});
  EXPECT_EQ(SizeTexts(), QStringList{FormatFileSize(static_cast<std::int64_t>(std::filesystem::file_size(raw)))});
  EXPECT_TRUE(SizeTexts()[0].endsWith(QStringLiteral(" MB")));

  script.Then(TypeFolder(folder));
  Click(form->SelectButton);
  EXPECT_EQ(form->FolderEdit->text(), folder);
  EXPECT_TRUE(form->FormatItems[0]->isChecked()) << "JPEG is the format chosen at start";

  script.Then(Photographed(QStringLiteral("summary"), Press(QMessageBox::Ok)));
  BusyWatch busy(*form, QStringLiteral("busy"));
  Click(form->ConvertButton);

  EXPECT_THAT(script.Seen(), ElementsAre("file dialog", "folder chooser: Select a output directory:",
                                         Information("Successfully convert 1 file(s).")));
  ASSERT_TRUE(busy.Look().seen);
  EXPECT_EQ(busy.Look().progressText, QStringLiteral("Converting \"IMG_2001.CR2\"..."));
  EXPECT_TRUE(busy.Look().inputDisabled);
  EXPECT_TRUE(busy.Look().waitCursor);
  EXPECT_TRUE(busy.Look().closeRefused);
  ExpectShown(busy.Shot(), "the busy window with the row's progress");

  const std::string output = outputs.File("IMG_2001.jpg");
  QImageReader reader(QString::fromStdString(output));
  EXPECT_EQ(reader.format(), QByteArray("jpeg"));
  EXPECT_EQ(reader.size(), QSize(kWidth, kHeight));
  const QImage picture = ReadOutput(output);
  ASSERT_EQ(picture.size(), QSize(kWidth, kHeight));
  // The decoder brightens the picture; its layout of light and colour stays.
  EXPECT_GT(BlockCorrelation(picture, ToImage(scene), 16, 12), 0.9);
  EXPECT_EQ(test::ListFolder(outputs.Path()), std::vector<std::string>{"IMG_2001.jpg"});

  EXPECT_EQ(WaitForOpenedFiles(1), QStringList{QString::fromStdString(output)});
  ExpectIdle(*form);
}

}  // namespace
}  // namespace ulvenar::e2e
