// SIGTERM, SIGINT and SIGHUP end the program the way closing its window
// does: the event loop returns, the window is destroyed and with it the
// private temporary folder. Unlike a close request this is not refused while
// a conversion runs: the run itself is stopped through the program's stop
// token (TerminationSignals.h), and every event loop, a message box's
// included, returns.
#pragma once

#include "StopToken.h"

namespace ulvenar {

// Call once, after the application object exists. Returns the program's stop
// token, which a termination signal requests; it lives until the program ends.
const StopToken& QuitOnTerminationSignals();

}  // namespace ulvenar
