#include "DesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "WaitFor.h"

namespace ulvenar::test {
namespace {

// Bounds only a hung stand-in or a hung test meets.
constexpr int kPatienceMs = 30000;

std::string Path(int request) { return "/org/freedesktop/portal/desktop/request/" + std::to_string(request); }

}  // namespace

DesktopServices::DesktopServices(const std::string& owns, const std::string& answer) : record_(dir_.File("record")) {
  // The child's errors go straight to the test's log, leaving its standard output for the ready
  // line.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(ULVENAR_BIN_DIR "/ulvenar-desktop-services-stand-in"),
                 {QString::fromStdString(record_), QString::fromStdString(owns), QString::fromStdString(answer)});
  QByteArray said;
  WaitFor(
      [&] {
        // Output may arrive in pieces, so it is gathered until a newline comes or the child has
        // ended.
        said += process_.readAllStandardOutput();
        return said.contains('\n') || process_.state() == QProcess::NotRunning;
      },
      kPatienceMs);
  if (!said.startsWith("ready ") || !said.endsWith('\n')) {
    // The destructor does not run when the constructor throws, so the child is ended here.
    process_.kill();
    process_.waitForFinished(kPatienceMs);
    throw std::runtime_error("the desktop services stand-in did not get ready: " + said.toStdString());
  }
  // Skips the six characters of "ready ": "ready :1.5\n" leaves ":1.5".
  uniqueName_ = QString::fromLatin1(said.mid(6).trimmed());
}

DesktopServices::~DesktopServices() {
  // The child is gone before the members are destroyed, so it no longer writes when dir_ goes.
  process_.terminate();
  if (!process_.waitForFinished(kPatienceMs)) {
    process_.kill();
    process_.waitForFinished(kPatienceMs);
  }
}

std::vector<std::string> DesktopServices::Lines() const {
  std::ifstream in(record_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An empty prefix matches every line.
std::vector<std::string> DesktopServices::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const std::string& line : Lines())
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

bool DesktopServices::AwaitLine(const std::string& line) const {
  return WaitFor(
      [&] {
        for (const std::string& recorded : Lines())
          if (recorded == line) return true;
        return false;
      },
      kPatienceMs);
}

void DesktopServices::Sync() const {
  const QDBusMessage reply = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall(uniqueName_, QStringLiteral("/"), QStringLiteral("org.example.ulvenar.StandIn"),
                                     QStringLiteral("Sync")),
      QDBus::Block, kPatienceMs);
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw std::runtime_error("the desktop services stand-in did not answer: " + reply.errorMessage().toStdString());
}

std::string LauncherProgress(double done) {
  char text[32];
  // Six decimals fix the text to compare: 1.0 / 3 becomes 0.333333.
  std::snprintf(text, sizeof text, "%.6f", done);
  return "launcher Update(sa{sv}) application://" ULVENAR_APP_ID ".desktop progress=" + std::string(text) +
         " progress-visible=true";
}

std::string LauncherHidden() {
  return "launcher Update(sa{sv}) application://" ULVENAR_APP_ID ".desktop progress-visible=false";
}

std::string PortalInhibit() { return "portal Inhibit(sua{sv}) window='' flags=4 reason='Converting raw files'"; }

std::string PortalAnswered(int request) { return "portal answered " + Path(request); }

std::string PortalClose(int request) { return "portal Close " + Path(request); }

std::string Login1Inhibit() {
  return "login1 Inhibit(ssss) what='sleep' who='Ulvenar' why='Converting raw files' mode='block'";
}

std::string Notification(const std::string& body) {
  return "notify Notify(susssasa{sv}i) app_name='Ulvenar' replaces_id=0 app_icon='ulvenar' summary='Ulvenar' body='" +
         body + "' actions=0 hints=0 expire_timeout=-1";
}

}  // namespace ulvenar::test
