// The desktop tests' own buses: a private session bus, and a second one
// standing in for the system bus, both started before the QApplication, so
// that the window under test and every program a test starts talk to them
// alone. Only listing the tests needs neither.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <optional>

#include "PrivateBus.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  std::optional<ulvenar::test::PrivateBus> session, system;
  if (!GTEST_FLAG_GET(list_tests)) {
    session.emplace();
    system.emplace();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session->Address().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system->Address().c_str(), 1);
  }
  int status = 0;
  {
    QApplication application(argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
