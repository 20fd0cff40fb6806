#include "QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "TerminationSignals.h"

namespace ulvenar {

const StopToken& QuitOnTerminationSignals() {
  static bool installed = false;
  const StopToken& stop = StopOnTerminationSignals();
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
  return stop;
}

}  // namespace ulvenar
