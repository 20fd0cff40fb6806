#include "TerminationSignals.h"

#include <signal.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "TerminationRequest.h"

namespace ulvenar {
namespace {

void OnTerminationSignal(int) { RequestTermination(); }

}  // namespace

void QuitOnTerminationSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  PrepareTerminationRequests();
  if (const int descriptor = TerminationDescriptor(); descriptor >= 0) {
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
}

}  // namespace ulvenar
