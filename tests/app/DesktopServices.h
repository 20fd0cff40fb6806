// The desktop's services stood in for on the test's private buses by
// ulvenar-desktop-services-stand-in (tests/programs/DesktopServicesStandIn.cpp,
// which describes its record's lines), and what the program under test tells
// them. The stand-in is ended and reaped, and its record removed, when the
// object goes.
#pragma once

#include <QProcess>
#include <QString>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace ulvenar::test {

class DesktopServices {
 public:
  // `owns` and `answer` as the stand-in takes them ("portal,notifications",
  // "at-once"). Returns once the stand-in is ready; throws when it is not.
  DesktopServices(const std::string& owns, const std::string& answer);
  ~DesktopServices();
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;

  // The record so far, one line each.
  std::vector<std::string> Lines() const;
  // Only the lines that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  // Waits, handling events, until `line` is in the record; false when it did
  // not come within a bound only a hung test meets.
  bool AwaitLine(const std::string& line) const;
  // Returns once everything this process sent on the session bus before the
  // call is in the record.
  void Sync() const;

 private:
  TempDir dir_;
  std::string record_;
  QProcess process_;
  QString uniqueName_;
};

// The record's lines for what the program under test says, as it should say them.
std::string LauncherProgress(double done);  // visible, `done` of the rows over
std::string LauncherHidden();
std::string PortalInhibit();
std::string PortalAnswered(int request);  // the stand-in's request, from 1
std::string PortalClose(int request);
std::string Login1Inhibit();
std::string Notification(const std::string& body);

}  // namespace ulvenar::test
