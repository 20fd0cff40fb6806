// A D-Bus message bus of the test's own: dbus-daemon with PrivateBus.conf
// (anyone may own any name, no service is ever started on demand) on an
// abstract socket, which leaves no file behind, started before the test's
// QApplication so that Qt connects to it. The daemon dies with the test
// process even when that is killed; the object ends and reaps it.
#pragma once

#include <sys/types.h>

#include <string>

namespace ulvenar::test {

class PrivateBus {
 public:
  // Throws std::runtime_error when no daemon could be started.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // What DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS is set to.
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace ulvenar::test
