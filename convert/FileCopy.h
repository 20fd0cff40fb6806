// Byte-for-byte copy that overwrites: the bytes go to a temporary name in the
// target's folder and are renamed into place, so the target is never half-written.
// Only a regular file (or a link to one) is copied; anything else is a failure.
#pragma once

#include <string>

namespace ulvenar {

bool CopyFileReplacing(const std::string& sourcePath, const std::string& targetPath) noexcept;

}  // namespace ulvenar
