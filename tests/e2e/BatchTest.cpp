// Whole batches through the window, as a photographer converts a card: fifty
// small raw files picked at once in the file dialog, and four 20-megapixel
// ones. The run works on several rows at once; what shows is one summary, one
// output per row, the last one opened, and a process whose memory does not
// grow with the length of the batch.
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// Starts a fresh peak: the kernel sets VmHWM back to the current resident
// size. False when it did not, and an earlier peak would hide the batch's.
bool ResetPeakResident() {
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  return StatusBytes("VmHWM") < StatusBytes("VmRSS") + 4 * kMiB;
}

// The most any one decoder (or other child) that has ended held resident, as
// the kernel recorded it when the child was reaped.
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

// The kernel's peaks at the moment each row's work begins, which the window
// shows by selecting the row: ours (VmHWM) and the largest any reaped decoder
// reached. A peak misses nothing between two readings, and the selection is
// reported as it happens, so every row has its reading.
class PeaksAtEachRow {
 public:
  struct Peaks {
    double ours = 0;
    double decoders = 0;
  };

  explicit PeaksAtEachRow(const QTableWidget& list) {
    connection_ = QObject::connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, [this, &list] {
      const QModelIndexList selected = list.selectionModel()->selectedRows();
      if (selected.size() == 1) peaks_.try_emplace(selected[0].row(), Peaks{StatusBytes("VmHWM"), ChildrenPeakBytes()});
    });
  }
  ~PeaksAtEachRow() { QObject::disconnect(connection_); }
  PeaksAtEachRow(const PeaksAtEachRow&) = delete;
  PeaksAtEachRow& operator=(const PeaksAtEachRow&) = delete;

  std::size_t RowsSeen() const { return peaks_.size(); }
  std::optional<Peaks> AtStartOf(int row) const {
    const auto found = peaks_.find(row);
    return found == peaks_.end() ? std::nullopt : std::optional<Peaks>(found->second);
  }

 private:
  QMetaObject::Connection connection_;
  std::map<int, Peaks> peaks_;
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
  const bool freshPeak = ResetPeakResident();
  PeaksAtEachRow peaks(*form->FileListView);
  ConvertAll(QString::fromStdString(outputs.Path()), kRows);
  const double oursAtEnd = StatusBytes("VmHWM");
  const double decodersAtEnd = ChildrenPeakBytes();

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

  // Flat: over the second half of the batch the peak grows by no more than
  // the few rows at work at once hold. A row's picture kept by the run would
  // add a megabyte a row, 25 MB by the end. The peak as row 26 begins covers
  // rows 1-25 (and the rows already at work ahead of it); the peak at the end
  // covers them all.
  EXPECT_EQ(peaks.RowsSeen(), static_cast<std::size_t>(kRows)) << "the run did not select every row as it began it";
  const std::optional<PeaksAtEachRow::Peaks> middle = peaks.AtStartOf(kRows / 2);
  ASSERT_TRUE(middle.has_value()) << "row " << kRows / 2 + 1 << " was never selected";
  const double onePicture = 4.0 * kWidth * kHeight;
  if (kMemoryIsJudged) {
    ASSERT_TRUE(freshPeak) << "the kernel kept the earlier peak: the batch's own cannot be told apart";
    EXPECT_LE(oursAtEnd, middle->ours + 4 * onePicture)
        << "peak " << middle->ours / kMiB << " MiB as row 26 began, " << oursAtEnd / kMiB << " MiB at the end";
  }
  // The decoders are shown, not judged: each is a process of its own that
  // ends with its row, so the run cannot make them grow, and their peaks
  // differ a little from one picture to the next.
  std::printf("peak: ours %.1f MiB as row 26 began, %.1f MiB at the end; decoders' %.1f MiB, %.1f MiB\n",
              middle->ours / kMiB, oursAtEnd / kMiB, middle->decoders / kMiB, decodersAtEnd / kMiB);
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
  const double decoders = ChildrenPeakBytes();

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
    ASSERT_TRUE(freshPeak) << "the kernel kept the earlier peak: the batch's own cannot be told apart";
    EXPECT_LE(peak - before, budget) << "rows at once: " << atOnce;
  }
  std::printf(
      "resident: %.1f MiB before the run, peak %.1f MiB during it; budget for %d row(s) at once %.1f MiB; "
      "largest decoder so far %.1f MiB\n",
      before / kMiB, peak / kMiB, atOnce, budget / kMiB, decoders / kMiB);
}

}  // namespace
}  // namespace ulvenar::e2e
