// The base of every end-to-end test: the real window with the real desktop
// (QtPlatform: Qt's file dialog, the folder chooser, message boxes, the
// opener) shown on the X server, the script that answers its modal dialogs,
// and a watchdog. When a test makes no end within its bound, the watchdog
// fails it, photographs the screen and closes every dialog from then on, so
// a stuck dialog ends the test rather than the CI job. Should the event loop
// itself stop turning, a second watchdog outside it ends the process a
// minute after the bound.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTimer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ConvertForms.h"
#include "ModalScript.h"
#include "QtPlatform.h"
#include "Screenshots.h"

namespace ulvenar::e2e {

class EndToEndTest : public ::testing::Test {
 protected:
  // How long one test may take before the watchdog gives up on it.
  explicit EndToEndTest(int boundSeconds = 120) : boundSeconds_(boundSeconds) {}

  void SetUp() override;
  void TearDown() override;

  // The list's captions, top to bottom, and the size texts beside them.
  QStringList Rows() const;
  QStringList SizeTexts() const;
  std::vector<int> SelectedRows() const;

  QtPlatform platform;
  StopToken stop;
  std::unique_ptr<TConvertForm> form;
  ModalScript script;

 private:
  void StartLastResort();
  void StopLastResort();

  int boundSeconds_;
  QTimer watchdog_;
  std::thread lastResort_;
  std::mutex lastResortMutex_;
  std::condition_variable lastResortWake_;
  bool testEnded_ = false;
};

// What the user sees of the run while it is busy, looked at the first time
// the run lets the event loop turn after it showed a row's progress.
struct BusyLook {
  bool seen = false;
  bool panelVisible = false;
  QString progressText;
  bool inputDisabled = false;  // Add, Delete, Select, Convert, Close, the folder and the formats
  bool waitCursor = false;
  bool closeRefused = false;  // a close request, as the title bar's button makes
};

// Watches the window from the moment it goes busy. With a `moment`, it also
// photographs the screen once the busy window has been painted with a row's
// progress: at each turn of the event loop the run allows, until a grab shows
// the progress panel as it paints itself, its text written out.
class BusyWatch : public QObject {
 public:
  explicit BusyWatch(TConvertForm& form, QString moment = {});
  const BusyLook& Look() const { return look_; }
  // The grab that showed the progress, or what the last one lacked.
  const Photo& Shot() const { return photo_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Poll();

  TConvertForm& form_;
  QString moment_;
  QTimer timer_;
  BusyLook look_;
  bool progressPainted_ = false;
  Photo photo_{"the busy window was never painted with a row's progress", {}};
};

// Checks the window is idle again after a run: every control enabled, the
// progress panel hidden, no wait cursor, the run's temporary files gone.
void ExpectIdle(TConvertForm& form);

}  // namespace ulvenar::e2e
