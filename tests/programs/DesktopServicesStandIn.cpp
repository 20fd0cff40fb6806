// Stands in for the desktop's services on private buses, for the tests of
// what the window tells the desktop:
//   ulvenar-desktop-services-stand-in RECORD OWNS ANSWER
// OWNS, comma-separated, picks the names it owns: "portal"
// (org.freedesktop.portal.Desktop), "portal-without-inhibit" (the same name,
// answering Inhibit with an error, as a portal without that backend does),
// "notifications" (org.freedesktop.Notifications), all on the session bus,
// and "login1" (org.freedesktop.login1) on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS); "none" owns nothing. ANSWER says when calls are
// answered: "at-once", "never", or "after-run" (held until an Update signal
// hides the progress).
//
// Every call it gets, every LauncherEntry Update signal it sees and every
// hold it hands out and sees released is appended to RECORD, one line each,
// written whole at once:
//   launcher Update(sa{sv}) URI KEY=VALUE...   keys sorted; a double with six
//                                              decimals, a bool as true/false,
//                                              anything else TYPE:VALUE
//   portal Inhibit(SIGNATURE) window='W' flags=F OPTION='VALUE'...
//   portal answered PATH                      the request handed out
//   portal Close PATH                         the request closed
//   notify Notify(SIGNATURE) app_name='A' replaces_id=R app_icon='I'
//          summary='S' body='B' actions=N hints=N expire_timeout=T
//   login1 Inhibit(SIGNATURE) what='W' who='W' why='W' mode='M'
//   login1 answered pipe:[INODE]              the hold's descriptor handed out
//   login1 closed                             every copy of it was closed
//   unexpected BUS INTERFACE.MEMBER at PATH   a call nothing here expects
// A call of org.example.ulvenar.StandIn.Sync is answered at once and not
// recorded: once it returns, every message its caller sent before it is in
// the record. "ready" and the stand-in's unique name on the session bus, on
// standard output, say the names are owned and the signals watched. It ends
// with its parent.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSocketNotifier>
#include <QVariantMap>
#include <csignal>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

enum class Answer { AtOnce, Never, AfterRun };

QString Quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

QString Described(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<double>()) return QString::number(value.toDouble(), 'f', 6);
  if (value.metaType() == QMetaType::fromType<bool>())
    return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromLatin1(value.typeName()) + QLatin1Char(':') + value.toString();
}

// The a{sv} argument at `index`, whatever Qt delivered it as.
QVariantMap MapArgument(const QDBusMessage& message, int index) {
  const QVariant argument = message.arguments().value(index);
  if (argument.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(argument.value<QDBusArgument>());
  return argument.toMap();
}

int ListLength(const QVariant& argument) {
  if (argument.canConvert<QDBusArgument>()) return static_cast<int>(qdbus_cast<QStringList>(argument).size());
  return static_cast<int>(argument.toStringList().size());
}

class Services final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  Services(QString recordPath, QStringList owns, Answer answer)
      : recordPath_(std::move(recordPath)),
        owns_(std::move(owns)),
        answer_(answer),
        session_(QDBusConnection::sessionBus()),
        system_(QDBusConnection::systemBus()) {}

  bool Start() {
    if (!session_.isConnected()) return Fail("no session bus");
    if (!session_.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath))
      return Fail("cannot serve the session bus");
    if (!session_.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                          QStringLiteral("Update"), this, SLOT(OnUpdate(QDBusMessage))))
      return Fail("cannot watch the launcher");
    if (Owns("portal") || Owns("portal-without-inhibit"))
      if (!session_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) return Fail("portal name");
    if (Owns("notifications"))
      if (!session_.registerService(QStringLiteral("org.freedesktop.Notifications"))) return Fail("notifications name");
    if (Owns("login1")) {
      if (!system_.isConnected()) return Fail("no system bus");
      if (!system_.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath))
        return Fail("cannot serve the system bus");
      if (!system_.registerService(QStringLiteral("org.freedesktop.login1"))) return Fail("login1 name");
    }
    return true;
  }

  QString introspect(const QString&) const override { return {}; }
  QString UniqueName() const { return session_.baseService(); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const bool onSystem = connection.name() == system_.name();
    const QString call = message.interface() + QLatin1Char('.') + message.member();
    const QList<QVariant> args = message.arguments();
    const QString signature = QLatin1Char('(') + message.signature() + QLatin1Char(')');
    if (call == QLatin1String("org.example.ulvenar.StandIn.Sync")) {
      connection.send(message.createReply());
      return true;
    }
    if (!onSystem && call == QLatin1String("org.freedesktop.portal.Inhibit.Inhibit") &&
        message.path() == QLatin1String("/org/freedesktop/portal/desktop")) {
      QString line = QStringLiteral("portal Inhibit") + signature + QStringLiteral(" window=") +
                     Quoted(args.value(0).toString()) + QStringLiteral(" flags=") + args.value(1).toString();
      const QVariantMap options = MapArgument(message, 2);
      for (auto it = options.begin(); it != options.end(); ++it)
        line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + Quoted(it.value().toString());
      Record(line);
      if (Owns("portal-without-inhibit")) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No Inhibit here")));
        return true;
      }
      Hold(message, [this, message, connection] {
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1").arg(++requests_);
        handedOut_ << path;
        Record(QStringLiteral("portal answered ") + path);
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
      });
      return true;
    }
    if (!onSystem && call == QLatin1String("org.freedesktop.portal.Request.Close") &&
        handedOut_.contains(message.path())) {
      Record(QStringLiteral("portal Close ") + message.path());
      connection.send(message.createReply());
      return true;
    }
    if (!onSystem && call == QLatin1String("org.freedesktop.Notifications.Notify") &&
        message.path() == QLatin1String("/org/freedesktop/Notifications")) {
      Record(QStringLiteral("notify Notify") + signature + QStringLiteral(" app_name=") +
             Quoted(args.value(0).toString()) + QStringLiteral(" replaces_id=") + args.value(1).toString() +
             QStringLiteral(" app_icon=") + Quoted(args.value(2).toString()) + QStringLiteral(" summary=") +
             Quoted(args.value(3).toString()) + QStringLiteral(" body=") + Quoted(args.value(4).toString()) +
             QStringLiteral(" actions=") + QString::number(ListLength(args.value(5))) + QStringLiteral(" hints=") +
             QString::number(MapArgument(message, 6).size()) + QStringLiteral(" expire_timeout=") +
             args.value(7).toString());
      Hold(message, [message, connection] { connection.send(message.createReply(QVariant::fromValue(1u))); });
      return true;
    }
    if (onSystem && call == QLatin1String("org.freedesktop.login1.Manager.Inhibit") &&
        message.path() == QLatin1String("/org/freedesktop/login1")) {
      Record(QStringLiteral("login1 Inhibit") + signature + QStringLiteral(" what=") +
             Quoted(args.value(0).toString()) + QStringLiteral(" who=") + Quoted(args.value(1).toString()) +
             QStringLiteral(" why=") + Quoted(args.value(2).toString()) + QStringLiteral(" mode=") +
             Quoted(args.value(3).toString()));
      Hold(message, [this, message, connection] { HandOutHold(message, connection); });
      return true;
    }
    Record(QStringLiteral("unexpected ") + (onSystem ? QStringLiteral("system ") : QStringLiteral("session ")) + call +
           QStringLiteral(" at ") + message.path());
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), call));
    return true;
  }

 public slots:
  void OnUpdate(const QDBusMessage& message) {
    QString line = QStringLiteral("launcher Update(") + message.signature() + QStringLiteral(") ") +
                   message.arguments().value(0).toString();
    const QVariantMap properties = MapArgument(message, 1);
    for (auto it = properties.begin(); it != properties.end(); ++it)
      line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + Described(it.value());
    Record(line);
    if (answer_ == Answer::AfterRun && properties.contains(QStringLiteral("progress-visible")) &&
        !properties.value(QStringLiteral("progress-visible")).toBool()) {
      for (const auto& reply : std::exchange(held_, {})) reply();
    }
  }

 private:
  bool Owns(const char* name) const { return owns_.contains(QLatin1String(name)); }

  bool Fail(const char* why) {
    std::fprintf(stderr, "desktop services stand-in: %s\n", why);
    return false;
  }

  void Hold(const QDBusMessage& message, std::function<void()> reply) {
    message.setDelayedReply(true);
    if (answer_ == Answer::AtOnce)
      reply();
    else if (answer_ == Answer::AfterRun)
      held_.push_back(std::move(reply));
  }

  // As logind does: the caller gets one end of a pipe and the hold lasts
  // until every copy of that end is closed, which the other end then reads.
  void HandOutHold(const QDBusMessage& message, const QDBusConnection& connection) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), "pipe"));
      return;
    }
    char target[64] = {};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(ends[1]);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    Record(QStringLiteral("login1 answered ") + QString::fromLatin1(target, length > 0 ? length : 0));
    connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
    ::close(ends[1]);
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, end = ends[0]] {
      char byte;
      if (::read(end, &byte, 1) > 0) return;
      Record(QStringLiteral("login1 closed"));
      notifier->setEnabled(false);
      notifier->deleteLater();
      ::close(end);
    });
  }

  void Record(const QString& line) {
    // One write per line, appended: the test may read while we write.
    QFile record(recordPath_);
    if (!record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    record.write((line + QLatin1Char('\n')).toUtf8());
  }

  QString recordPath_;
  QStringList owns_;
  Answer answer_;
  QDBusConnection session_;
  QDBusConnection system_;
  std::vector<std::function<void()>> held_;
  QStringList handedOut_;
  int requests_ = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  // A test that dies takes its stand-ins with it.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 1;
  QCoreApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: ulvenar-desktop-services-stand-in RECORD OWNS at-once|never|after-run\n");
    return 2;
  }
  const QString answerName = QString::fromLocal8Bit(argv[3]);
  const Answer answer = answerName == QLatin1String("never")       ? Answer::Never
                        : answerName == QLatin1String("after-run") ? Answer::AfterRun
                                                                   : Answer::AtOnce;
  Services services(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]).split(QLatin1Char(',')), answer);
  if (!services.Start()) return 1;
  std::printf("ready %s\n", services.UniqueName().toLocal8Bit().constData());
  std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "DesktopServicesStandIn.moc"
