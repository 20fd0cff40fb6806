// A request to stop a run because the program is ending (a termination
// signal). Made once, from any thread or a signal handler, and never undone.
// The run stops at its next step instead of going on to later rows; a wait
// that watches Descriptor() wakes at once; every decoder is killed; every
// output opened with Flag() is abandoned (its temporary file removed, its
// target left as it was).
//
// Whoever starts runs owns the token and hands it to each run, which hands it
// on to its decoders and writers: the program has one for its window, since
// signals are process-wide; a test has one per run.
#pragma once

#include "StopFlag.h"

namespace ulvenar {

class StopToken {
 public:
  StopToken();
  ~StopToken();
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // Async-signal-safe: an atomic store and one write(2).
  void Request() noexcept;
  bool Requested() const noexcept { return flag_.Raised(); }
  // Readable (for poll) from the moment of the request, for good: it is never
  // drained. -1 when no descriptor could be made; the flag still works.
  int Descriptor() const noexcept { return descriptor_; }
  const StopFlag& Flag() const noexcept { return flag_; }

 private:
  StopFlag flag_;
  int descriptor_;
};

}  // namespace ulvenar
