// Whole batches through the window, as a photographer converts a card: fifty
// small raw files picked at once in the file dialog, and four 20-megapixel
// ones. The run works on several rows at once; what shows is one summary, one
// output per row, the last one opened, and a process whose memory does not
// grow with the length of the batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "EndToEndTest.h"
#include "QtPrinting.h"
#include "RawFixture.h"
#include "ShellOpenLog.h"
#include "TestFiles.h"
#include "UserActions.h"

namespace ulvenar::e2e {
namespace {

using ::testing::ElementsAre;

constexpr double kMiB = 1024.0 * 1024.0;

// A sanitizer's allocator holds freed blocks back and pads the live ones:
// there the memory is shown, not held to the budget.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsJudged = false;
#else
constexpr bool kMemoryIsJudged = true;
#endif

// One line of /proc/self/status, in bytes.
double StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024.0;
  }
  ADD_FAILURE() << key << " missing from /proc/self/status";
  return 0;
}

// Starts a fresh peak: the kernel sets VmHWM back to the current resident size.
void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Writes `count` raw files IMG_<first>.CR2 onwards, each scene of its own; returns their names.
QStringList MakeRaws(const test::TempDir& folder, int count, int first, int width, int height) {
  QStringList names;
  for (int number = first; number < first + count; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.CR2", number);
    names << QString::fromLatin1(name);
    test::WriteRawFixture(folder.File(name), test::PhotoLikeScene(width, height, static_cast<std::uint32_t>(number)));
  }
  return names;
}

// Samples our resident memory while the run turns the event loop, keyed by
// the row the progress text names at that moment.
class ResidentByRow {
 public:
  explicit ResidentByRow(const QLabel& progress) : progress_(progress) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Sample(); });
    timer_.start(5);
  }
  // The largest size seen while "Converting "<name>"..." was shown.
  double Largest(const QString& name) const {
    const auto found = largest_.find(QStringLiteral("Converting \"%1\"...").arg(name));
    return found == largest_.end() ? 0 : found->second;
  }

 private:
  void Sample() {
    double& largest = largest_[progress_.text()];
    largest = std::max(largest, StatusBytes("VmRSS"));
  }

  const QLabel& progress_;
  QTimer timer_;
  std::map<QString, double> largest_;
};

class Batch : public EndToEndTest {
 protected:
  // The four large files decode for several seconds each; more on a busy machine.
  Batch() : EndToEndTest(900) {}

  // Converts the listed rows into `folder` as JPEG and answers the summary.
  void ConvertAll(const QString& folder, int rows) {
    TypeOver(form->FolderEdit, folder);
    ASSERT_TRUE(form->FormatItems[0]->isChecked()) << "JPEG is the format chosen at start";
    script.Then(Press(QMessageBox::Ok));
    Click(form->ConvertButton);
    EXPECT_EQ(script.Seen().back(), Information("Successfully convert " + std::to_string(rows) + " file(s)."));
    ExpectIdle(*form);
  }
};

TEST_F(Batch, FiftySmallRawsPickedAtOnceConvertWithFlatMemory) {
  constexpr int kRows = 50;
  constexpr int kWidth = 601, kHeight = 401;
  test::TempDir raws;
  const QStringList names = MakeRaws(raws, kRows, 1, kWidth, kHeight);
  QStringList chosen;
  script.Then(
      SelectAllListed(QString::fromStdString(raws.Path()), QStringLiteral("CR2 Files (*.cr2)"), names, &chosen));
  Click(form->AddButton);
  ASSERT_EQ(Rows().size(), kRows);

  test::TempDir outputs;
  ResidentByRow resident(*form->LogLabel);
  ConvertAll(QString::fromStdString(outputs.Path()), kRows);

  std::vector<std::string> expected;
  for (const QString& name : names) expected.push_back(QFileInfo(name).completeBaseName().toStdString() + ".jpg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::ListFolder(outputs.Path()), expected);
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QImageReader(QString::fromStdString(outputs.File(name))).size(), QSize(kWidth, kHeight));
  }
  const QString lastSource = Rows().last();
  EXPECT_EQ(WaitForOpenedFiles(1), QStringList{QString::fromStdString(
                                       outputs.File(QFileInfo(lastSource).completeBaseName().toStdString() + ".jpg"))});

  // Flat: the second half of the batch never needs more than the first did,
  // give or take the few rows at work at once. A row's picture kept by the
  // run would add a megabyte a row, 25 MB by the end. A row whose turn came
  // without the event loop turning has no sample; most rows have one.
  double firstHalf = 0, secondHalf = 0;
  int sampledRows = 0;
  for (int i = 0; i < kRows; ++i) {
    const double largest = resident.Largest(QFileInfo(Rows()[i]).fileName());
    sampledRows += largest > 0 ? 1 : 0;
    double& half = i < kRows / 2 ? firstHalf : secondHalf;
    half = std::max(half, largest);
  }
  EXPECT_GE(sampledRows, kRows / 2) << "the run hardly let the event loop turn";
  const double onePicture = 4.0 * kWidth * kHeight;
  if (kMemoryIsJudged) {
    EXPECT_LE(secondHalf, firstHalf + 4 * onePicture)
        << "resident " << firstHalf / kMiB << " MiB over rows 1-25, " << secondHalf / kMiB << " MiB over rows 26-50";
  }
  std::printf("resident peak: %.1f MiB over rows 1-25, %.1f MiB over rows 26-50\n", firstHalf / kMiB,
              secondHalf / kMiB);
}

TEST_F(Batch, FourTwentyMegapixelRawsStayWithinTheirMemoryBudget) {
  constexpr int kRows = 4;
  constexpr int kWidth = 5472, kHeight = 3648;
  test::TempDir raws;
  const QStringList names = MakeRaws(raws, kRows, 3001, kWidth, kHeight);
  QStringList chosen;
  script.Then(TypeFileNames(QString::fromStdString(raws.Path()), names, names, &chosen));
  Click(form->AddButton);
  ASSERT_EQ(Rows(), chosen);

  test::TempDir outputs;
  ResetPeakResident();
  const double before = StatusBytes("VmRSS");
  ConvertAll(QString::fromStdString(outputs.Path()), kRows);
  const double peak = StatusBytes("VmHWM");

  std::uintmax_t largestOutput = 0;
  for (const QString& source : chosen) {
    const std::string name = QFileInfo(source).completeBaseName().toStdString() + ".jpg";
    SCOPED_TRACE(name);
    EXPECT_EQ(QImageReader(QString::fromStdString(outputs.File(name))).size(), QSize(kWidth, kHeight));
    largestOutput = std::max(largestOutput, std::filesystem::file_size(outputs.File(name)));
  }
  EXPECT_EQ(test::ListFolder(outputs.Path()).size(), static_cast<std::size_t>(kRows));

  // At most one row per core works at once (fewer when memory or space is
  // short); each holds its picture and its output, plus the program's own 40 MB.
  const int atOnce = std::min<int>(kRows, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  const double budget = atOnce * (4.0 * kWidth * kHeight + static_cast<double>(largestOutput)) + 40 * kMiB;
  if (kMemoryIsJudged) {
    EXPECT_LE(peak - before, budget) << "rows at once: " << atOnce;
  }
  std::printf("resident: %.1f MiB before the run, peak %.1f MiB during it; budget for %d row(s) at once %.1f MiB\n",
              before / kMiB, peak / kMiB, atOnce, budget / kMiB);
}

}  // namespace
}  // namespace ulvenar::e2e
