// Waiting for Qt's asynchronous work (directory listings, dialogs opening)
// inside a test: the event loop runs until the condition holds or the bound
// passes. The bound only keeps a broken test from hanging.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace ulvenar::test {

inline bool WaitFor(const std::function<bool()>& condition, int boundMs = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > boundMs) return false;
    QTest::qWait(10);
  }
  return true;
}

// Runs `act` on the next modal dialog once it is open (from inside its exec()).
inline void WhenModalOpens(std::function<void(QWidget*)> act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    act(modal);
  });
  poll->start(10);
}

}  // namespace ulvenar::test
