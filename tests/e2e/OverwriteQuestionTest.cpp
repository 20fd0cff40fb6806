// Converting into a folder that already holds outputs of the same names: the
// question names the first such output in list order; No leaves every file
// as it was, Yes writes them all again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "EndToEndTest.h"
#include "FormatNames.h"
#include "Pictures.h"
#include "QtPrinting.h"
#include "RawFolder.h"
#include "ShellOpenLog.h"
#include "TestFiles.h"
#include "UserActions.h"

namespace ulvenar::e2e {
namespace {

using ::testing::ElementsAre;

class OverwriteQuestion : public EndToEndTest {};

TEST_F(OverwriteQuestion, NoLeavesEarlierFilesAloneAndYesWritesThemAgain) {
  const RawFolder raws({{"IMG_0101.CR2", 75, 51, 21}, {"IMG_0102.CR2", 64, 88, 22}});
  test::TempDir outputs;
  const QString folder = QString::fromStdString(outputs.Path());

  QStringList chosen;
  script.Then(
      TypeFileNames(raws.Folder(), {"IMG_0101.CR2", "IMG_0102.CR2"}, {"IMG_0101.CR2", "IMG_0102.CR2"}, &chosen));
  Click(form->AddButton);
  ASSERT_EQ(Rows().size(), 2);
  Click(form->FormatItems[static_cast<std::size_t>(test::FormatIndexNamed("png"))]);
  TypeOver(form->FolderEdit, folder);
  const auto outputOf = [&folder](const QString& source) {
    return folder.toStdString() + "/" + QFileInfo(source).completeBaseName().toStdString() + ".png";
  };
  const std::string first = outputOf(Rows()[0]);
  const std::string second = outputOf(Rows()[1]);

  // The folder exists and holds nothing yet: no question at all.
  script.Then(Press(QMessageBox::Ok));
  Click(form->ConvertButton);
  ASSERT_THAT(script.Seen(), ElementsAre("file dialog", Information("Successfully convert 2 file(s).")));

  // Only the second row's output is there now, and it is stale.
  std::filesystem::remove(first);
  const std::vector<std::uint8_t> stale = {'s', 't', 'a', 'l', 'e'};
  test::WriteFileBytes(second, stale);
  const std::string question =
      "Some output files already exist, such as \"" + second + "\", do you want to overwrite it?";

  script.Then(Photographed(QStringLiteral("overwrite-question"), Press(QMessageBox::No)));
  Click(form->ConvertButton);
  EXPECT_EQ(script.Seen().back(), Question(question));
  EXPECT_EQ(script.Seen().size(), 3u) << "nothing may follow a No";
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_EQ(test::ReadFileBytes(second), stale);
  ExpectIdle(*form);

  script.Then(Press(QMessageBox::Yes));
  script.Then(Press(QMessageBox::Ok));
  Click(form->ConvertButton);
  EXPECT_THAT(std::vector<std::string>(script.Seen().begin() + 3, script.Seen().end()),
              ElementsAre(Question(question), Information("Successfully convert 2 file(s).")));
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(outputOf(Rows()[row]));
    EXPECT_EQ(LargestDifference(ReadOutput(outputOf(Rows()[row])), raws.Reference(Rows()[row])), 0);
  }
  // Opened after each of the two runs that ended with a summary, never after the No.
  EXPECT_EQ(WaitForOpenedFiles(2), (QStringList{QString::fromStdString(second), QString::fromStdString(second)}));
  ExpectIdle(*form);
}

}  // namespace
}  // namespace ulvenar::e2e
