// Three raw files through the whole program, once per output format: chosen
// by typing their names into the file dialog, the format picked by its radio
// button, a new output folder typed in and created on the user's word, the
// summary read and closed, the last output handed to the desktop's opener.
// Each output is held to the bundled decoder's own picture of its raw file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

#include "EndToEndTest.h"
#include "FileSizeText.h"
#include "FormatNames.h"
#include "Pictures.h"
#include "QtPrinting.h"
#include "RawFolder.h"
#include "Screenshots.h"
#include "ShellOpenLog.h"
#include "TestFiles.h"
#include "UserActions.h"

namespace ulvenar::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

struct FormatCase {
  const char* name;
  const char* format;  // its short name
  const char* extension;
  const char* content;  // as Qt's image readers name it, "tiff" for TIFF
  int bmpBits;          // the bits per pixel a BMP declares; 0 for the other formats
  // Lossless outputs equal the decoder's picture exactly; the others stay
  // within this mean difference per sample (about twice what they show) and
  // keep its layout of light and colour.
  double meanBound;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

constexpr double kLossless = 0.0;

// Odd sizes, one portrait; a camera's upper-case name, a name with spaces.
const std::vector<RawScene> kScenes = {
    {"IMG_0001.CR2", 161, 97, 11}, {"img_0002.cr2", 97, 131, 12}, {"Harbour at dusk.cr2", 130, 66, 13}};

std::string Stem(const QString& path) { return QFileInfo(path).completeBaseName().toStdString(); }

// Empty when the screen shows the window as it paints itself, each row's
// file and size written out, and the folder box holding `folder`; otherwise
// what is missing. (The selected row shows no highlight without the keyboard.)
std::string ListShownMissing(const QImage& screen, TConvertForm& form, const QString& folder) {
  if (std::string missing = OwnPaintMissing(screen, &form, kWindowSlack); !missing.empty()) return missing;
  QTableWidget* list = form.FileListView;
  if (std::string missing = OwnPaintMissing(screen, list->viewport()); !missing.empty()) return "the list: " + missing;
  for (int row = 0; row < list->rowCount(); ++row) {
    for (int column = 0; column < list->columnCount(); ++column) {
      const QTableWidgetItem* cell = list->item(row, column);
      if (std::string missing = WritingMissing(PartUnder(screen, list->viewport(), list->visualItemRect(cell)),
                                               cell->text(), list->font());
          !missing.empty())
        return "row " + std::to_string(row) + " holds " + missing;
    }
  }
  if (std::string missing = EditMissing(screen, form.FolderEdit, folder); !missing.empty())
    return "the folder box: " + missing;
  return {};
}

class EveryFormat : public EndToEndTest, public ::testing::WithParamInterface<FormatCase> {
 protected:
  static void SetUpTestSuite() { raws_ = new RawFolder(kScenes, {"notes.txt"}); }
  static void TearDownTestSuite() {
    delete raws_;
    raws_ = nullptr;
  }
  static RawFolder* raws_;
};
RawFolder* EveryFormat::raws_ = nullptr;

TEST_P(EveryFormat, ConvertsRawsChosenInTheFileDialogIntoANewFolder) {
  const FormatCase& format = GetParam();
  test::TempDir outputs;
  const QString folder = QString::fromStdString(outputs.File(std::string("out ") + format.name));

  // Add: the folder, then the three names as the dialog takes several.
  QStringList chosen;
  script.Then(TypeFileNames(raws_->Folder(), {"IMG_0001.CR2", "img_0002.cr2", "Harbour at dusk.cr2"},
                            {"IMG_0001.CR2", "img_0002.cr2", "Harbour at dusk.cr2"}, &chosen));
  Click(form->AddButton);
  ASSERT_EQ(script.Seen(), std::vector<std::string>{"file dialog"});
  ASSERT_THAT(chosen, UnorderedElementsAreArray({raws_->Path("IMG_0001.CR2"), raws_->Path("img_0002.cr2"),
                                                 raws_->Path("Harbour at dusk.cr2")}));
  EXPECT_EQ(Rows(), chosen);  // in the dialog's order
  QStringList sizes;
  for (const QString& path : chosen)
    sizes << FormatFileSize(static_cast<std::int64_t>(std::filesystem::file_size(path.toStdString())));
  EXPECT_EQ(SizeTexts(), sizes);
  EXPECT_EQ(form->FolderEdit->text(), raws_->Folder() + QLatin1Char('/'));  // proposed by the first file
  EXPECT_EQ(SelectedRows(), std::vector<int>{2});
  ExpectShown(PhotographOnceShown(QStringLiteral("idle-with-files"),
                                  [this](const QImage& screen) {
                                    return ListShownMissing(screen, *form, raws_->Folder() + QLatin1Char('/'));
                                  }),
              "the three files listed");

  const std::size_t item = static_cast<std::size_t>(test::FormatIndexNamed(format.format));
  Click(form->FormatItems[item]);
  ASSERT_TRUE(form->FormatItems[item]->isChecked());
  TypeOver(form->FolderEdit, folder);

  script.Then(Press(QMessageBox::Yes));
  script.Then(Photographed(QStringLiteral("summary"), Press(QMessageBox::Ok)));
  BusyWatch busy(*form);
  Click(form->ConvertButton);

  EXPECT_THAT(script.Seen(), ElementsAre("file dialog",
                                         Question("The output folder \"" + folder.toStdString() +
                                                  "\" does not exist, do you want to create it?"),
                                         Information("Successfully convert 3 file(s).")));
  ASSERT_TRUE(busy.Look().seen) << "the window never went busy";
  EXPECT_TRUE(busy.Look().inputDisabled);
  EXPECT_TRUE(busy.Look().waitCursor);
  EXPECT_TRUE(busy.Look().closeRefused);
  EXPECT_TRUE(busy.Look().progressText.startsWith(QStringLiteral("Converting \"")));

  // One output per raw, nothing else in the folder, each the decoder's picture.
  std::vector<std::string> expectedNames;
  for (const QString& source : chosen) {
    const std::string name = Stem(source) + format.extension;
    expectedNames.push_back(name);
    SCOPED_TRACE(name);
    const std::string path = folder.toStdString() + "/" + name;
    const QImage output = ReadOutput(path);
    ASSERT_FALSE(output.isNull()) << "missing or unreadable";
    EXPECT_EQ(ContentFormat(path), format.content);
    if (format.bmpBits != 0) {
      EXPECT_EQ(BmpBitsPerPixel(path), format.bmpBits);
    }
    const QImage& reference = raws_->Reference(source);
    ASSERT_EQ(output.size(), reference.size());
    if (format.meanBound == kLossless) {
      EXPECT_EQ(LargestDifference(output, reference), 0);
    } else {
      EXPECT_LT(MeanDifference(output, reference), format.meanBound);
      // The bound alone would let a coarse palette hide a flipped picture or swapped channels.
      EXPECT_GT(BlockCorrelation(output, reference, 8, 6), 0.85);
    }
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(test::ListFolder(folder.toStdString()), expectedNames);

  const QString last = folder + QLatin1Char('/') + QString::fromStdString(Stem(chosen.last()) + format.extension);
  EXPECT_EQ(WaitForOpenedFiles(1), QStringList{last});
  EXPECT_EQ(SelectedRows(), std::vector<int>{2});  // the last row converted
  ExpectIdle(*form);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(FormatCase{"Jpeg", "jpeg", ".jpg", "jpeg", 0, 5.0},
                                           FormatCase{"Gif", "gif", ".gif", "gif", 0, 12.0},
                                           FormatCase{"Bmp32", "bmp32", ".bmp", "bmp", 32, kLossless},
                                           FormatCase{"Png", "png", ".png", "png", 0, kLossless},
                                           FormatCase{"Tiff", "tiff", ".tiff", "tiff", 0, kLossless},
                                           FormatCase{"Bmp24", "bmp24", ".bmp", "bmp", 24, kLossless},
                                           FormatCase{"Bmp8", "bmp8", ".bmp", "bmp", 8, 25.0},
                                           FormatCase{"Bmp4", "bmp4", ".bmp", "bmp", 4, 50.0}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar::e2e
