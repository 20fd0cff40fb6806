// Byte-for-byte copy that overwrites: the bytes go to a temporary name in the
// target's folder and are renamed into place, so the target is never half-written.
// The bytes are copied in the kernel (copy_file_range) where the file systems
// allow it, else read and written.
// Only a regular file (or a link to one) is copied; anything else is refused.
// A durable copy is on the disk when this returns Written; a scratch copy (a
// working file nobody keeps) is not synced. See OutputFile.
//
// Nothing throws. Other than Written, the result is:
//   LoadFailed   the source could not be opened, examined or read: the failing
//                call and the system's text ("open: No such file or directory");
//   Refused      the source is not a regular file (a folder, a FIFO, a device);
//   SinkFailed   the OutputFile's reason ("write: No space left on device");
//   OutOfMemory  the copy's buffer could not be had.
// On any of them the target is as it was. A raised `stop` abandons the copy
// (SinkFailed "abandoned").
#pragma once

#include <string>

#include "OutputFile.h"
#include "WriteResult.h"

namespace ulvenar {

WriteResult CopyFileReplacing(const std::string& sourcePath, const std::string& targetPath,
                              Durability durability = Durability::Durable, const StopFlag* stop = nullptr) noexcept;

}  // namespace ulvenar
