/*
 * One stop token, made on first use, is shared by the signal handler and the callers that watch
 * it.
 */
#include "TerminationSignals.h"

#include <signal.h>

#include <initializer_list>

namespace ulvenar {
namespace {

StopToken& ProgramStop() {
  static StopToken& stop = *new StopToken;
  return stop;
}

void OnTerminationSignal(int) { ProgramStop().Request(); }

}  // namespace

const StopToken& StopOnTerminationSignals() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume, but poll still returns with EINTR, so a wait there
    // ends.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
    return true;
  }();
  static_cast<void>(installed);
  return ProgramStop();
}

}  // namespace ulvenar
