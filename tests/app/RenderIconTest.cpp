// The build-time tool that draws the icon theme's PNGs: each must be the very
// picture the window shows for itself at that size, and a failure must leave
// no file that a build would take for done.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <string>

#include "AppIcon.h"
#include "TestFiles.h"

namespace ulvenar::test {
namespace {

const QString kTool = QStringLiteral(ULVENAR_BIN_DIR "/ulvenar-render-icon");
const QString kSvg = QStringLiteral(ULVENAR_APP_SOURCE_DIR "/icons/ulvenar.svg");

// Runs the tool to its end, without a time limit, and returns its exit code. A tool that could not
// start or that crashed gives -1, which none of the tests expects, so it cannot pass for an
// orderly failure.
int RunTool(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(kTool, arguments);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

// For each icon size, draws the PNG with the tool and compares it pixel by pixel with the pixmap
// the loaded icon gives at that size.
TEST(RenderIcon, DrawsTheWindowsOwnIconAtEverySize) {
  TempDir folder;
  const QIcon icon = LoadAppIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : kAppIconSizes) {
    SCOPED_TRACE(size);
    const std::string png = folder.File(std::to_string(size) + ".png");
    ASSERT_EQ(RunTool({kSvg, QString::number(size), QString::fromStdString(png)}), 0);
    QImage written;
    ASSERT_TRUE(written.load(QString::fromStdString(png), "PNG"));
    ASSERT_EQ(written.size(), QSize(size, size));
    EXPECT_TRUE(written.hasAlphaChannel());
    // Both sides are brought to the same format first, because QImage's comparison takes the
    // format into account as well as the pixels.
    const QImage shown = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32), shown);
  }
}

// A file that breaks off inside its first tag and a file that does not exist must both end with
// code 1. The output is checked once, after both runs.
TEST(RenderIcon, AnUnreadableSvgWritesNothing) {
  TempDir folder;
  const std::string notSvg = folder.File("not.svg");
  WriteFileText(notSvg, "<svg this is not");
  const std::string png = folder.File("out.png");
  EXPECT_EQ(RunTool({QString::fromStdString(notSvg), QStringLiteral("48"), QString::fromStdString(png)}), 1);
  EXPECT_EQ(
      RunTool({QString::fromStdString(folder.File("missing.svg")), QStringLiteral("48"), QString::fromStdString(png)}),
      1);
  EXPECT_FALSE(PathExists(png));
}

// The parent folder of the output does not exist, and the tool must neither report success nor
// create it along with the file.
TEST(RenderIcon, AnUnwritablePlaceFailsAndLeavesNoFile) {
  TempDir folder;
  const std::string png = folder.File("no-such-folder/out.png");
  EXPECT_EQ(RunTool({kSvg, QStringLiteral("48"), QString::fromStdString(png)}), 1);
  EXPECT_FALSE(PathExists(png));
}

TEST(RenderIcon, RefusesSizesOutsideItsRange) {
  TempDir folder;
  const std::string png = folder.File("out.png");
  // Covers zero, a negative number, one that is too large, a number with a unit behind it and no
  // text at all. Each must give 2, the code for refused arguments, as distinct from the 1 of a
  // failed drawing.
  for (const char* size : {"0", "-16", "4096", "48px", ""}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(RunTool({kSvg, QString::fromLatin1(size), QString::fromStdString(png)}), 2);
  }
  // A missing output path counts as a refused argument too.
  EXPECT_EQ(RunTool({kSvg, QStringLiteral("48")}), 2);
  EXPECT_FALSE(PathExists(png));
}

}  // namespace
}  // namespace ulvenar::test
