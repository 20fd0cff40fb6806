// Whole batches through the window, as a photographer converts a card: fifty
// small raw files picked at once in the file dialog, and four 20-megapixel
// ones. The run works on several rows at once; what shows is one summary, one
// output per row, the last one opened, and a process whose memory does not
// grow with the length of the batch.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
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

// Starts a fresh peak: the kernel sets VmHWM back to the current resident
// size. False when it did not, and an earlier peak would hide the batch's.
bool ResetPeakResident() {
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  return StatusBytes("VmHWM") < StatusBytes("VmRSS") + 4 * kMiB;
}

// The most any one decoder or writer (or other child) that has ended held
// resident, as the kernel recorded it when the child was reaped.
double ChildrenPeakBytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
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

// The same fifty rows converted twice in one window. However many rows are
// in flight at once (one per core, on 2 cores or 15), the second batch has
// the first one's in flight too, so its peak can be held to the first one's:
// a picture or an output kept by the run for each row would add a megabyte a
// row, 50 MB by the end of the second batch.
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

  std::vector<std::string> expected;
  for (const QString& name : names) expected.push_back(QFileInfo(name).completeBaseName().toStdString() + ".jpg");
  std::sort(expected.begin(), expected.end());
  const QString lastSource = Rows().last();
  const std::string lastName = QFileInfo(lastSource).completeBaseName().toStdString() + ".jpg";

  test::TempDir first, second;
  double peak[2] = {0, 0};
  double children[2] = {0, 0};
  bool freshPeaks = true;
  for (int batch = 0; batch < 2; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch + 1));
    const test::TempDir& outputs = batch == 0 ? first : second;
    freshPeaks = ResetPeakResident() && freshPeaks;
    ConvertAll(QString::fromStdString(outputs.Path()), kRows);
    peak[batch] = StatusBytes("VmHWM");
    children[batch] = ChildrenPeakBytes();
    EXPECT_EQ(test::ListFolder(outputs.Path()), expected);
    for (const std::string& name : expected) {
      SCOPED_TRACE(name);
      EXPECT_EQ(QImageReader(QString::fromStdString(outputs.File(name))).size(), QSize(kWidth, kHeight));
    }
    const QStringList opened = WaitForOpenedFiles(batch + 1);
    ASSERT_EQ(opened.size(), batch + 1);
    EXPECT_EQ(opened.back(), QString::fromStdString(outputs.File(lastName)));
  }

  // Room for the allocator's own slack from one batch to the next: a few
  // pictures, far below the fifty a kept picture per row would add. (The
  // pictures themselves live in the writers' processes, never in ours.)
  const double onePicture = 4.0 * kWidth * kHeight;
  if (kMemoryIsJudged) {
    ASSERT_TRUE(freshPeaks) << "the kernel kept an earlier peak: a batch's own cannot be told apart";
    EXPECT_LE(peak[1], peak[0] + 8 * onePicture)
        << "peak " << peak[0] / kMiB << " MiB in the first batch, " << peak[1] / kMiB << " MiB in the second";
  }
  // The decoders and writers are shown, not judged: each is a process of its
  // own that ends with its row, so the run cannot make them grow, and their
  // peaks differ a little from one picture to the next.
  std::printf("peak: ours %.1f MiB in the first batch, %.1f MiB in the second; children's %.1f MiB, %.1f MiB\n",
              peak[0] / kMiB, peak[1] / kMiB, children[0] / kMiB, children[1] / kMiB);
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
  const bool freshPeak = ResetPeakResident();
  const double before = StatusBytes("VmRSS");
  ConvertAll(QString::fromStdString(outputs.Path()), kRows);
  const double peak = StatusBytes("VmHWM");
  const double children = ChildrenPeakBytes();

  std::uintmax_t largestOutput = 0;
  for (const QString& source : chosen) {
    const std::string name = QFileInfo(source).completeBaseName().toStdString() + ".jpg";
    SCOPED_TRACE(name);
    EXPECT_EQ(QImageReader(QString::fromStdString(outputs.File(name))).size(), QSize(kWidth, kHeight));
    largestOutput = std::max(largestOutput, std::filesystem::file_size(outputs.File(name)));
  }
  EXPECT_EQ(test::ListFolder(outputs.Path()).size(), static_cast<std::size_t>(kRows));

  // At most one row per core works at once (fewer when memory or space is
  // short); each holds its picture and its output (in its writer's process,
  // not here), plus the program's own 40 MB.
  const int atOnce = std::min<int>(kRows, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  const double budget = atOnce * (4.0 * kWidth * kHeight + static_cast<double>(largestOutput)) + 40 * kMiB;
  if (kMemoryIsJudged) {
    ASSERT_TRUE(freshPeak) << "the kernel kept the earlier peak: the batch's own cannot be told apart";
    EXPECT_LE(peak - before, budget) << "rows at once: " << atOnce;
  }
  std::printf(
      "resident: %.1f MiB before the run, peak %.1f MiB during it; budget for %d row(s) at once %.1f MiB; "
      "largest decoder or writer so far %.1f MiB\n",
      before / kMiB, peak / kMiB, atOnce, budget / kMiB, children / kMiB);
}

}  // namespace
}  // namespace ulvenar::e2e
