// Rows worked on ahead of the one whose turn it is. Up to one row per slot at
// once: a slot runs its row's DecoderJob, and once the decoder has left a
// TIFF, a WriterJob, whose writer program writes the row's output into a
// hidden temporary file beside it, never into the output. Both are started
// on the caller's thread, since a child dies with the thread that started it.
//
// What the user sees stays with each row's turn, on the caller's thread, in
// row order: AwaitDecoder hands over the row's decoder outcome (a failure of
// a row ahead is only told at that row's turn), AwaitOutput the row's finished
// temporary output, which the run then renames into place. While it waits,
// the window handles its events (RunEvents::WaitHandlingEvents). Rows that
// touch the same file keep their order (RowOrder.h).
//
// Destroying it, on any way out, kills every decoder and writer still running
// with its group and removes every temporary file and every temporary output.
#pragma once

#include <memory>
#include <vector>

#include "DecoderJob.h"
#include "DecoderSlot.h"
#include "PreparedOutput.h"
#include "RunEvents.h"
#include "RunLimits.h"
#include "RunPlan.h"
#include "StopToken.h"
#include "WriterJob.h"

namespace ulvenar {

class Lookahead {
 public:
  // One slot per DecoderSlot given (at least one). `plan`, `slots`' names,
  // `stop` and `events` must outlive it.
  Lookahead(const RunPlan& plan, DecoderProgram decoder, WriterProgram writer, std::vector<DecoderSlot> slots,
            const RunLimits& limits, const StopToken& stop, RunEvents& events);
  ~Lookahead();
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // At `row`'s turn: starts what may start and waits until the row's decoder
  // is over; Stopped when the run is stopped meanwhile.
  DecoderOutcome AwaitDecoder(int row);

  // At `row`'s turn, after its decoder left a TIFF: the row's output, written
  // and flushed under a temporary name, or why not. Nothing is written when
  // an earlier row of this run wrote the same output name.
  PreparedOutput AwaitOutput(int row);

  // The row's turn is over; `outputWritten` says whether its output is now
  // in place. Frees its slot for a later row.
  void FinishRow(int row, bool outputWritten);

 private:
  class Slots;
  std::unique_ptr<Slots> slots_;
};

}  // namespace ulvenar
