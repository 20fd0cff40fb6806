// SIGTERM, SIGINT and SIGHUP end the program the way closing its window
// does: the event loop returns, the window is destroyed and with it the
// private temporary folder. Unlike a close request this is not refused while
// a conversion runs: the run itself is asked to end (its decoder killed, the
// output being written abandoned, no later row started, no summary), and
// every event loop, a message box's included, returns.
#pragma once

namespace ulvenar {

// Call once, after the application object exists.
void QuitOnTerminationSignals();

}  // namespace ulvenar
