// Damaged and foreign files that carry Canon raw names (the samples in
// tests/data/bad), added through the file dialog under each of its two
// filters after one good raw file. Each stops its run with the decoder's
// message and leaves no output; the good file's output, written before the
// first failure, stays, but no summary is shown for a run that stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "EndToEndTest.h"
#include "QtPrinting.h"
#include "RawFolder.h"
#include "ShellOpenLog.h"
#include "TestFiles.h"
#include "UserActions.h"

namespace ulvenar::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

std::string DecoderFailure(const QString& source) {
  return Failure("Failed to open the file \"" + source.toStdString() + "\", unknown format or damaged.");
}

class UndecodableSamples : public EndToEndTest {};

TEST_F(UndecodableSamples, EachStopsTheRunWithTheDecodersMessageAndNoOutput) {
  const QDir samples(QDir::cleanPath(QStringLiteral(ULVENAR_BAD_SAMPLES_DIR)));
  const QStringList cr2 = samples.entryList({QStringLiteral("*.cr2")}, QDir::Files, QDir::Name);
  const QStringList crw = samples.entryList({QStringLiteral("*.crw")}, QDir::Files, QDir::Name);
  ASSERT_FALSE(cr2.isEmpty() || crw.isEmpty()) << "no samples in " << samples.path().toStdString();
  const RawFolder good({{"IMG_0001.CR2", 48, 36, 31}});
  test::TempDir outputs;
  const QString folder = QString::fromStdString(outputs.Path());

  QStringList chosen, chosenCr2, chosenCrw;
  script.Then(TypeFileNames(good.Folder(), {"IMG_0001.CR2"}, {"IMG_0001.CR2"}, &chosen));
  Click(form->AddButton);
  script.Then(SelectAllListed(samples.path(), QStringLiteral("CR2 Files (*.cr2)"), cr2, &chosenCr2));
  Click(form->AddButton);
  script.Then(SelectAllListed(samples.path(), QStringLiteral("CRW Files (*.crw)"), crw, &chosenCrw));
  Click(form->AddButton);

  QStringList expectedCr2, expectedCrw;
  for (const QString& name : cr2) expectedCr2 << samples.filePath(name);
  for (const QString& name : crw) expectedCrw << samples.filePath(name);
  ASSERT_THAT(chosenCr2, UnorderedElementsAreArray(expectedCr2));
  ASSERT_THAT(chosenCrw, UnorderedElementsAreArray(expectedCrw));
  ASSERT_EQ(Rows(), QStringList{good.Path("IMG_0001.CR2")} + chosenCr2 + chosenCrw);
  EXPECT_EQ(form->FolderEdit->text(), good.Folder() + QLatin1Char('/'));  // the first file's folder stays
  TypeOver(form->FolderEdit, folder);

  // The good file converts, the first sample stops the run.
  script.Then(Photographed(QStringLiteral("decoder-failure"), Press(QMessageBox::Ok)));
  Click(form->ConvertButton);
  EXPECT_THAT(script.Seen(), ElementsAre("file dialog", "file dialog", "file dialog", DecoderFailure(Rows()[1])));
  EXPECT_EQ(test::ListFolder(outputs.Path()), std::vector<std::string>{"IMG_0001.jpg"});
  EXPECT_EQ(SelectedRows(), std::vector<int>{1});  // the row that failed
  ExpectIdle(*form);

  // The good row out of the way, each sample in turn is the first row.
  ClickRow(form->FileListView, 0);
  Click(form->DeleteButton);
  ASSERT_EQ(Rows().size(), cr2.size() + crw.size());
  while (!Rows().isEmpty()) {
    const QString sample = Rows()[0];
    SCOPED_TRACE(sample.toStdString());
    const std::size_t before = script.Seen().size();
    script.Then(Press(QMessageBox::Ok));
    Click(form->ConvertButton);
    EXPECT_EQ(
        std::vector<std::string>(script.Seen().begin() + static_cast<std::ptrdiff_t>(before), script.Seen().end()),
        std::vector<std::string>{DecoderFailure(sample)});
    EXPECT_EQ(test::ListFolder(outputs.Path()), std::vector<std::string>{"IMG_0001.jpg"});
    ExpectIdle(*form);
    ASSERT_EQ(SelectedRows(), std::vector<int>{0});
    Click(form->DeleteButton);  // removes the selected row: the one that failed
    ASSERT_FALSE(Rows().contains(sample));
  }
  EXPECT_TRUE(OpenedFiles().isEmpty()) << "a run that stopped opened " << OpenedFiles().join(' ').toStdString();
}

}  // namespace
}  // namespace ulvenar::e2e
