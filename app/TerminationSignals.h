// SIGTERM, SIGINT and SIGHUP end the program the way closing its window
// does: the event loop returns, the window is destroyed and with it the
// private temporary folder. A conversion in progress finishes its current
// work first (the event loop is only reached between steps).
#pragma once

namespace ulvenar {

// Call once, after the application object exists.
void QuitOnTerminationSignals();

}  // namespace ulvenar
