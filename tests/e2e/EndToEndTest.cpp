/*
 * Carries one window through each end-to-end test and bounds how long the test may take. Set-up
 * builds and shows the form, and tear-down checks that no expected dialog is left over and
 * destroys it. Two guards run meanwhile: a timer on the event loop, which can still report and
 * give up the script, and a thread that ends the process when that loop no longer turns. The rest
 * reads the window's state: the table's rows, its look during a run, and its return to idle
 * afterwards.
 */
#include "EndToEndTest.h"

#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ConversionRun.h"
#include "RunLeftovers.h"
#include "Screenshots.h"
#include "ShellOpenLog.h"
#include "TestFiles.h"

namespace ulvenar::e2e {

void EndToEndTest::SetUp() {
  // Started before the form exists, so that building the window and the two waits below are
  // bounded too.
  StartLastResort();
  ClearOpenLog();
  form = std::make_unique<TConvertForm>(platform, stop, ProgramRunSetup());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get())) << "the window never appeared on the X server";
  form->activateWindow();  // what a window manager would do; Xvfb has none
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())) << "the window never got the keyboard";
  watchdog_.setSingleShot(true);
  // Fires only while some event loop turns, a modal dialog's own included. With a bound of 900 it
  // fires after 900000 ms.
  QObject::connect(&watchdog_, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    ADD_FAILURE() << "no end after " << boundSeconds_ << " s; open modal: " << (modal ? Describe(modal) : "none")
                  << "; screenshot " << TakeScreenshot(QStringLiteral("stuck")).toStdString();
    script.Abandon();
  });
  watchdog_.start(boundSeconds_ * 1000);
}

// The thread is stopped last, so a form that hangs while it is destroyed still meets the deadline.
void EndToEndTest::TearDown() {
  watchdog_.stop();
  EXPECT_EQ(script.Pending(), 0u) << "dialogs the test expected never opened";
  script.Abandon();  // a dialog opened while the window goes away must not wait
  form.reset();
  StopLastResort();
}

void EndToEndTest::StartLastResort() {
  testEnded_ = false;
  // A minute later than the watchdog, which gets the first chance: a bound of 900 s gives 960 s
  // here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds_ + 60);
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  lastResort_ = std::thread([this, deadline, test = std::move(test)] {
    std::unique_lock<std::mutex> lock(lastResortMutex_);
    // Returns true as soon as the flag is set, even if that was before the wait began; false means
    // the deadline passed.
    if (lastResortWake_.wait_until(lock, deadline, [this] { return testEnded_; })) return;
    std::fprintf(stderr, "%s: stuck outside the event loop %d s after its bound; ending the process\n", test.c_str(),
                 boundSeconds_ + 60);
    // Ends the process without destructors or exit handlers, which could block on the stuck main
    // thread.
    std::_Exit(3);
  });
}

void EndToEndTest::StopLastResort() {
  {
    // Set under the mutex, or the notification could fall between the thread's look at the flag
    // and its sleep and be lost.
    std::lock_guard<std::mutex> lock(lastResortMutex_);
    testEnded_ = true;
  }
  lastResortWake_.notify_all();
  // Joined before the fixture goes: destroying a joinable thread would terminate the process.
  if (lastResort_.joinable()) lastResort_.join();
}

QStringList EndToEndTest::Rows() const {
  QStringList rows;
  for (int row = 0; row < form->FileListView->rowCount(); ++row) rows << form->FileListView->item(row, 0)->text();
  return rows;
}

QStringList EndToEndTest::SizeTexts() const {
  QStringList sizes;
  for (int row = 0; row < form->FileListView->rowCount(); ++row) sizes << form->FileListView->item(row, 1)->text();
  return sizes;
}

std::vector<int> EndToEndTest::SelectedRows() const {
  std::vector<int> rows;
  // Lists only rows selected across all their columns, in the selection model's order; nothing
  // sorts them here.
  for (const QModelIndex& index : form->FileListView->selectionModel()->selectedRows()) rows.push_back(index.row());
  return rows;
}

BusyWatch::BusyWatch(TConvertForm& form, QString moment) : form_(form), moment_(std::move(moment)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(0);  // at every turn of the event loop the run allows
  form_.LogLabel->installEventFilter(this);
}

bool BusyWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_.LogLabel && event->type() == QEvent::Paint && form_.LogPanel->isVisible() &&
      form_.LogLabel->text().startsWith(QStringLiteral("Converting")))
    progressPainted_ = true;
  // Lets the label handle its events as usual; this only looks on.
  return false;
}

void BusyWatch::Poll() {
  // Busy from the moment the run shows its first row's progress.
  if (!form_.LogPanel->isVisible() || !form_.LogLabel->text().startsWith(QStringLiteral("Converting"))) return;
  // The look is taken once per watch. The flag goes up first, so a poll that came in during
  // close() would not try to close again.
  if (!look_.seen) {
    look_.seen = true;
    look_.panelVisible = true;
    look_.progressText = form_.LogLabel->text();
    look_.inputDisabled = !form_.AddButton->isEnabled() && !form_.DeleteButton->isEnabled() &&
                          !form_.SelectButton->isEnabled() && !form_.ConvertButton->isEnabled() &&
                          !form_.CloseButton->isEnabled() && !form_.FolderEdit->isEnabled() &&
                          !form_.FormatRadioGroup->isEnabled();
    look_.waitCursor =
        QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    look_.closeRefused = !form_.close();
  }
  // Waits for a paint of the progress text, then grabs anew at each poll until a picture lacks
  // nothing.
  if (!moment_.isEmpty() && !photo_.missing.empty() && progressPainted_) {
    const QImage screen = GrabScreen();
    photo_.missing = screen.isNull() ? "the screen could not be grabbed" : OwnPaintMissing(screen, form_.LogPanel);
    // The writing is checked only once the panel's own paint is found; a failed grab leaves its
    // message and skips this.
    if (photo_.missing.empty())
      photo_.missing =
          WritingMissing(PartUnder(screen, form_.LogLabel), form_.LogLabel->text(), form_.LogLabel->font());
    photo_.path = SaveScreenshot(screen, moment_);
    // Taken again, since the run may have moved on since the first look: the text must match the
    // picture.
    look_.progressText = form_.LogLabel->text();
  }
}

void ExpectIdle(TConvertForm& form) {
  EXPECT_TRUE(form.isVisible());
  for (QWidget* control : {static_cast<QWidget*>(form.AddButton), static_cast<QWidget*>(form.DeleteButton),
                           static_cast<QWidget*>(form.SelectButton), static_cast<QWidget*>(form.ConvertButton),
                           static_cast<QWidget*>(form.CloseButton), static_cast<QWidget*>(form.FolderEdit),
                           static_cast<QWidget*>(form.FormatRadioGroup)})
    EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className() << " is still disabled";
  EXPECT_FALSE(form.LogPanel->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is still up";
  // The run removed its slots' folders, everything in them included; the private folder stays for the next run.
  const std::vector<std::string> folders = test::PrivateFoldersOf(getpid());
  // Stops here unless there is exactly one folder, as the next line reads the first. Call this
  // only after a run has made it.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(test::NamesInFolder(folders[0]), std::vector<std::string>{});
}

}  // namespace ulvenar::e2e
