// A writer's prepared output put in place at once, as the run does at the
// row's turn: for tests that judge a writer by the file it leaves.
#pragma once

#include "PreparedOutput.h"

namespace ulvenar::test {

inline WriteResult Committed(PreparedOutput prepared) { return CommitOutput(prepared); }

}  // namespace ulvenar::test
