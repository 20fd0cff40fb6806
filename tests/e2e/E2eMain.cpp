// The end-to-end tests run the real window on a real X server (started by
// scripts/with-xvfb.sh), never on Qt's offscreen platform. The desktop's opener
// is the one thing replaced: a stand-in xdg-open, first on PATH, that only
// writes down what it was asked to open (ShellOpenLog.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "ShellOpenLog.h"
#include "TiffLoader.h"

namespace {

constexpr const char* kStandInOpener =
    "#!/bin/sh\n"
    "# Stands in for the desktop's opener: writes down what it was asked to open.\n"
    "printf '%s\\n' \"$*\" >> \"$ULVENAR_E2E_OPEN_LOG\"\n";

bool InstallStandInOpener(const QString& folder) {
  QFile opener(folder + QStringLiteral("/xdg-open"));
  if (!opener.open(QIODevice::WriteOnly) || opener.write(kStandInOpener) < 0) return false;
  opener.close();
  if (!opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) return false;
  // Qt looks the opener up once, on first use: PATH must be right before that.
  qputenv("PATH", (folder + QLatin1Char(':')).toLocal8Bit() + qgetenv("PATH"));
  qputenv(ulvenar::e2e::kOpenLogVariable, (folder + QStringLiteral("/opened.log")).toLocal8Bit());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no screen
  if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr,
                 "e2e_tests needs a real X server: run it through scripts/with-xvfb.sh "
                 "(QT_QPA_PLATFORM=xcb and DISPLAY set)\n");
    return 2;
  }
  QTemporaryDir desktop;
  if (!desktop.isValid() || !InstallStandInOpener(desktop.path())) {
    std::fprintf(stderr, "e2e_tests: cannot set up the stand-in xdg-open\n");
    return 2;
  }
  ulvenar::SilenceTiffMessages();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
