#include "TerminationSignals.h"

#include <signal.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace ulvenar {
namespace {

// Signals are process-wide, and a handler can reach only what lives for good:
// never destroyed, so that a signal landing on another thread while the
// program exits writes to its own descriptor, never a closed or reused one.
StopToken& ProgramStop() {
  static StopToken& stop = *new StopToken;
  return stop;
}

void OnTerminationSignal(int) { ProgramStop().Request(); }

}  // namespace

const StopToken& QuitOnTerminationSignals() {
  static bool installed = false;
  StopToken& stop = ProgramStop();
  if (installed) return stop;
  installed = true;
  if (const int descriptor = stop.Descriptor(); descriptor >= 0) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
      // The descriptor stays readable for the run's own waits; one wake-up is enough here.
      notifier->setEnabled(false);
      // Not quit(): that asks the windows first, and a busy window says no.
      QCoreApplication::exit(0);
    });
  }
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
  return stop;
}

}  // namespace ulvenar
