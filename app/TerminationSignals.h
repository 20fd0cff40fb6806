// SIGTERM, SIGINT and SIGHUP end the program the way closing its window
// does: the event loop returns, the window is destroyed and with it the
// private temporary folder. Unlike a close request this is not refused while
// a conversion runs; the run finishes first, since the event loop is only
// reached after it.
#pragma once

namespace ulvenar {

// Call once, after the application object exists.
void QuitOnTerminationSignals();

}  // namespace ulvenar
