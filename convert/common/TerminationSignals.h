// SIGTERM, SIGINT and SIGHUP end a conversion the way closing the program
// does: they request the program's stop token, so the run stops at its next
// step (its decoders and writers killed, the outputs being written abandoned,
// no later row started, no summary) and its private folder goes with it. The
// window (app/) also ends its event loop on it; the console runner just
// returns from its run.
#pragma once

#include "StopToken.h"

namespace ulvenar {

// Installs the handlers, once; returns the program's stop token, which a
// termination signal requests. It lives until the program ends, never
// destroyed, so that a signal landing on another thread while the program
// exits writes to its own descriptor, never a closed or reused one.
const StopToken& StopOnTerminationSignals();

}  // namespace ulvenar
