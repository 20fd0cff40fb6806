// A request to end the program, made by a termination signal (SIGTERM,
// SIGINT, SIGHUP) while a conversion may be running. Once made it stays made:
// the run stops at its next step instead of going on to later rows, a wait
// for the decoder wakes at once, and every output still being written is
// abandoned (its temporary file removed, the target left as it was).
//
// The request is process-wide because signals are; tests that make one do so
// in a child process of their own.
#pragma once

namespace ulvenar {

// Makes the descriptor that TerminationDescriptor returns. Call once at
// start-up, before any signal handler can call RequestTermination.
void PrepareTerminationRequests();

// Records the request, abandons every output being written and makes the
// descriptor readable. Async-signal-safe: meant to be called from a handler.
void RequestTermination() noexcept;

bool TerminationRequested() noexcept;

// Readable (for poll) from the moment the request is made, for good: it is
// never drained. -1 until PrepareTerminationRequests has run.
int TerminationDescriptor() noexcept;

}  // namespace ulvenar
