#include "Screenshots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace ulvenar::e2e {
namespace {

QString Folder() {
  QString folder = qEnvironmentVariable("ULVENAR_E2E_SCREENSHOTS");
  if (folder.isEmpty()) folder = QDir::tempPath() + QStringLiteral("/ulvenar-e2e-screenshots");
  QDir().mkpath(folder);
  return folder;
}

QString TestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return QStringLiteral("outside-tests");
  QString name = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
  return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

}  // namespace

QString TakeScreenshot(const QString& moment) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QPixmap picture = screen->grabWindow(0);  // the root window: what is on the screen
  const QString path = Folder() + QLatin1Char('/') + TestName() + QLatin1Char('-') + moment + QStringLiteral(".png");
  if (picture.isNull() || !picture.save(path)) return {};
  return path;
}

}  // namespace ulvenar::e2e
