#include "DesktopSession.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <utility>

namespace ulvenar {
namespace {

const QString kReason = QStringLiteral("Converting raw files");

QString AppId() { return QStringLiteral(ULVENAR_APP_ID); }

// Docks match the signal to their entries by the desktop entry's name.
QString LauncherUri() { return QStringLiteral("application://") + AppId() + QStringLiteral(".desktop"); }

// The signal's sender path means nothing to the docks; ours is the id's, made a valid object path.
QString LauncherPath() {
  QString path = QStringLiteral("/") + AppId();
  for (QChar& c : path) {
    if (c == QLatin1Char('.'))
      c = QLatin1Char('/');
    else if (c != QLatin1Char('/') && c != QLatin1Char('_') && !(c.isLetterOrNumber() && c.unicode() < 128))
      c = QLatin1Char('_');
  }
  return path + QStringLiteral("/launcher");
}

int TimeoutMs() { return static_cast<int>(kServiceCallTimeout.count()); }

template <class Handler>
void OnAnswer(const QDBusPendingCall& call, QObject* owner, Handler&& handler) {
  auto* watcher = new QDBusPendingCallWatcher(call, owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [handler = std::forward<Handler>(handler)](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     try {
                       handler(*finished);
                     } catch (...) {
                       // A hold that cannot be recorded is one the desktop drops with our connection.
                     }
                   });
}

}  // namespace

DesktopSession::DesktopSession() : session_(QDBusConnection::sessionBus()), system_(QDBusConnection::systemBus()) {}

DesktopSession::~DesktopSession() {
  try {
    Release();
  } catch (...) {
    // Our connection's end releases the hold as well.
  }
}

void DesktopSession::RunStarted() noexcept {
  try {
    // A run that never said it ended leaves no hold behind.
    if (running_) Release();
    ++run_;
    running_ = true;
    SendUpdate({{QStringLiteral("progress"), 0.0}, {QStringLiteral("progress-visible"), true}});
    AskPortal(run_);
  } catch (...) {
    // The run goes on untold.
  }
}

void DesktopSession::ShowProgress(double done) noexcept {
  try {
    if (running_) SendUpdate({{QStringLiteral("progress"), done}, {QStringLiteral("progress-visible"), true}});
  } catch (...) {}
}

void DesktopSession::RunEnded() noexcept {
  try {
    if (!running_) return;
    running_ = false;
    SendUpdate({{QStringLiteral("progress-visible"), false}});
    Release();
  } catch (...) {}
}

void DesktopSession::Notify(const QString& body) noexcept {
  try {
    if (!session_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Ulvenar") << 0u << QStringLiteral("ulvenar") << QStringLiteral("Ulvenar") << body
         << QStringList() << QVariantMap() << -1;
    // The notification's id is of no use: nothing replaces or withdraws it.
    session_.send(call);
  } catch (...) {}
}

void DesktopSession::SendUpdate(const QVariantMap& properties) {
  if (!session_.isConnected()) return;
  QDBusMessage update = QDBusMessage::createSignal(LauncherPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  update << LauncherUri() << properties;
  session_.send(update);
}

void DesktopSession::AskPortal(std::uint64_t run) {
  if (!session_.isConnected()) {
    AskLogind(run);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
  constexpr uint kSuspend = 4;
  call << QString() << kSuspend << QVariantMap{{QStringLiteral("reason"), kReason}};
  OnAnswer(session_.asyncCall(call, TimeoutMs()), this, [this, run](QDBusPendingCallWatcher& answer) {
    const QDBusPendingReply<QDBusObjectPath> reply = answer;
    if (reply.isError()) {
      // No portal, or one without Inhibit: logind holds suspend on its own.
      if (Current(run)) AskLogind(run);
      return;
    }
    const QString path = reply.value().path();
    if (Current(run) && portalRequest_.isEmpty())
      portalRequest_ = path;
    else
      ClosePortalRequest(path);
  });
}

void DesktopSession::AskLogind(std::uint64_t run) {
  if (!system_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QStringLiteral("Ulvenar") << kReason << QStringLiteral("block");
  OnAnswer(system_.asyncCall(call, TimeoutMs()), this, [this, run](QDBusPendingCallWatcher& answer) {
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
    // A descriptor that is not kept is closed here, which is logind's release.
    if (!reply.isError() && Current(run) && !logindHold_.isValid()) logindHold_ = reply.value();
  });
}

void DesktopSession::ClosePortalRequest(const QString& path) {
  session_.send(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), path,
                                               QStringLiteral("org.freedesktop.portal.Request"),
                                               QStringLiteral("Close")));
}

void DesktopSession::Release() {
  if (!portalRequest_.isEmpty()) ClosePortalRequest(std::exchange(portalRequest_, QString()));
  logindHold_ = QDBusUnixFileDescriptor();
}

}  // namespace ulvenar
