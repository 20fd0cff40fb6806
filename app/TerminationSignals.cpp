#include "TerminationSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace ulvenar {
namespace {

// Signals are process-wide, and a handler can reach only what lives for good.
StopToken& ProgramStop() {
  static StopToken stop;
  return stop;
}

// The program's own process id: a decoder being forked may run this handler
// before it resets its dispositions, and must not stop the program.
std::atomic<pid_t> programId{0};

void OnTerminationSignal(int) {
  if (::getpid() == programId.load()) ProgramStop().Request();
}

}  // namespace

const StopToken& QuitOnTerminationSignals() {
  static bool installed = false;
  StopToken& stop = ProgramStop();
  if (installed) return stop;
  installed = true;
  programId = ::getpid();
  if (const int descriptor = stop.Descriptor(); descriptor >= 0) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
      // The descriptor stays readable for the run's own waits; one wake-up is enough here.
      notifier->setEnabled(false);
      // Not quit(): that asks the windows first, and a busy window says no.
      QCoreApplication::exit(0);
    });
  }
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
  return stop;
}

}  // namespace ulvenar
