// Rows worked on ahead of the one whose turn it is. Up to `slots` rows at
// once, each slot with its own pair of temporary names in the private folder:
// a slot copies its row's raw file and starts the decoder (on the caller's
// thread, since a decoder dies with the thread that started it), and once the
// decoder has ended well, a worker thread writes the row's output into a
// hidden temporary file beside it, never into the output itself.
//
// What the user sees stays with each row's turn, on the caller's thread, in
// row order: AwaitDecoder hands over the row's decoder outcome (a failure of
// a row ahead is only told at that row's turn), AwaitOutput the row's finished
// temporary output, which the run then renames into place. While it waits,
// the window's events are handled.
//
// Two rows of a run may touch the same file: a row whose source is the output
// of an earlier row is not copied before that row's turn is over, and a row
// whose output name an earlier row shares is not written before that row's
// turn is over (and not at all when that row's output was written).
//
// Destroying it, on any way out, kills every decoder still running with its
// group, joins every writer and removes every temporary file and every
// temporary output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DecoderStage.h"
#include "OutputFormats.h"

namespace ulvenar {

struct RunPlan;

class Lookahead {
 public:
  // `outputs` are the rows' output paths, in row order. `stage` must have
  // drawn its temporary names; the first slot uses them.
  Lookahead(DecoderStage& stage, DecoderHost& host, const RunPlan& plan, std::vector<std::string> outputs,
            int slotCount);
  ~Lookahead();
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // How many slots could be made (fewer than asked when temporary names ran out).
  int Slots() const;

  // At `row`'s turn: starts what may start and waits until the row's decoder
  // has ended; Stopped when the program is asked to end meanwhile.
  DecoderOutcome AwaitDecoder(int row);

  // At `row`'s turn, after a good decoder outcome: the row's output, written
  // and flushed under a temporary name, or why not. Nothing is written when
  // an earlier row of this run wrote the same output name.
  PreparedOutput AwaitOutput(int row);

  // The row's turn is over; `outputWritten` says whether its output is now
  // in place. Frees its slot for a later row.
  void FinishRow(int row, bool outputWritten);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ulvenar
