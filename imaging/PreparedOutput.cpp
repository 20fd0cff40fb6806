/*
 * Commits an output only when its writing succeeded, turning a refused commit or an exception into
 * a result for the caller.
 */
#include "PreparedOutput.h"

namespace ulvenar {

WriteResult CommitOutput(PreparedOutput& output) noexcept {
  if (!output.result) return output.result;
  if (!output.file) return WriteResult::Refused("nothing was written");
  try {
    if (!output.file->Commit()) return WriteResult::SinkFailed(output.file->FailureReason());
    return WriteResult::Written();
  } catch (...) {
    return WriteResult::OutOfMemory();
  }
}

}  // namespace ulvenar
