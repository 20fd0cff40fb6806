// Byte-for-byte copy that overwrites: the bytes go to a temporary name in the
// target's folder and are renamed into place, so the target is never half-written.
// Only a regular file (or a link to one) is copied; anything else is a failure.
// A durable copy is on the disk when this returns true; a scratch copy (a
// working file nobody keeps) is not synced. See OutputFile.
#pragma once

#include <string>

#include "OutputFile.h"

namespace ulvenar {

bool CopyFileReplacing(const std::string& sourcePath, const std::string& targetPath,
                       Durability durability = Durability::Durable) noexcept;

}  // namespace ulvenar
