// What the desktop session hears of a conversion, over D-Bus:
//   - the progress on the program's taskbar or dock entry, as the
//     com.canonical.Unity.LauncherEntry Update signal for the installed
//     desktop entry (application://<app id>.desktop);
//   - a hold on suspend while rows are worked on: the desktop portal's
//     Inhibit on the session bus, else logind's sleep inhibitor on the system
//     bus, released by RunEnded or when the object goes;
//   - a desktop notification (org.freedesktop.Notifications).
// Both buses are connected when the object is made, never during a run.
// Every call is asynchronous and bounded by kServiceCallTimeout; a hold
// whose answer comes after RunEnded is released as soon as it comes. A
// missing bus or service, an error or no answer at all means only that the
// desktop is not told: nothing here throws or waits.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <cstdint>

namespace ulvenar {

// How long a service may take to answer a call before it counts as absent.
inline constexpr std::chrono::milliseconds kServiceCallTimeout{5000};

class DesktopSession : public QObject {
 public:
  DesktopSession();
  ~DesktopSession() override;
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Rows are about to be worked on: the progress shows 0 and suspend is held.
  void RunStarted() noexcept;
  // `done` of the run's rows are over, from 0 to 1.
  void ShowProgress(double done) noexcept;
  // The run is over: the progress is hidden and the hold released.
  void RunEnded() noexcept;
  void Notify(const QString& body) noexcept;

 private:
  void SendUpdate(const QVariantMap& properties);
  void AskPortal(std::uint64_t run);
  void AskLogind(std::uint64_t run);
  void ClosePortalRequest(const QString& path);
  void Release();
  bool Current(std::uint64_t run) const { return running_ && run == run_; }

  QDBusConnection session_;
  QDBusConnection system_;
  // Each run's number: an answer meant for an earlier run is let go.
  std::uint64_t run_ = 0;
  bool running_ = false;
  // The hold in force: a portal request's path, or logind's descriptor.
  QString portalRequest_;
  QDBusUnixFileDescriptor logindHold_;
};

}  // namespace ulvenar
