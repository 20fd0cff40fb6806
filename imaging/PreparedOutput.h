// An output written in full under its temporary name beside the target
// (OutputFile::Finish), waiting for its turn to be renamed into place. This is
// how outputs are made ahead, on worker threads, while what the user sees is
// still done in row order: the writing may happen any time, the commit only at
// the row's turn. Dropped uncommitted, it removes its temporary file.
#pragma once

#include <memory>

#include "OutputFile.h"
#include "WriteResult.h"

namespace ulvenar {

struct PreparedOutput {
  // Written when `file` holds the complete output; otherwise why not.
  WriteResult result = WriteResult::Refused("nothing was written");
  std::unique_ptr<OutputFile> file;
};

// Renames a prepared output into place. Its result, or the commit's failure.
WriteResult CommitOutput(PreparedOutput& output) noexcept;

}  // namespace ulvenar
