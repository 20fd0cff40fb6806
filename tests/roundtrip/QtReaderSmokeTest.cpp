#include <gtest/gtest.h>
#include <QImage>

#include "OutputFile.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

// Guards the premise of this suite: Qt's readers are present and reject bytes
// that are not a picture, so a round trip that decodes proves something.
TEST(QtReaderTest, RejectsAFileThatIsNotAPicture) {
  test::TempDir dir;
  test::WriteFileText(dir.File("not.bmp"), "BM but not a bitmap");
  EXPECT_TRUE(QImage(QString::fromStdString(dir.File("not.bmp"))).isNull());
}

}  // namespace
}  // namespace ulvenar
