// How a writer program's row ended, as the writer tells the run through a
// pipe before it exits: what confined it, and the row's result. The run
// reads nothing else of the writer, and no byte of the picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "WriteResult.h"

namespace ulvenar {

struct WriterVerdict {
  int landlockAbi = 0;  // 0: no Landlock
  bool namespaceConfined = false;
  bool filterInstalled = false;
  bool limitsSet = false;
  WriteResult result = WriteResult::Refused("the writer said nothing");
};

// Two lines: "confined <abi> <namespace> <filter> <limits>" (0 or 1 each),
// then the result's line (WriteResultLine).
std::string VerdictText(const WriterVerdict& verdict);

// The verdict those lines carry; nothing when they do not carry one (a
// writer that died before it said it, or said something else).
std::optional<WriterVerdict> ReadVerdict(std::string_view text);

}  // namespace ulvenar
