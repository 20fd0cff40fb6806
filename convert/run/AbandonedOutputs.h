// What a program killed mid-run leaves in an output folder where the file
// system makes no unnamed files (FAT, FUSE, network shares): its outputs'
// hidden temporary files, ".ulvenar-<pid>-<start>-<hex>.part", and, where it
// was replacing an earlier photo in steps, that photo moved aside,
// ".<name>.ulvenar-<pid>-<start>-<hex>.old" (OutputFile.h). A Convert into
// the folder first clears what belongs to processes that are gone: a
// temporary file is removed; a photo moved aside is put back under its name
// where nothing has taken that name since, and removed where the new photo
// has. Files of running programs, and every other file, are left alone.
#pragma once

#include <string>

namespace ulvenar {

void RemoveAbandonedOutputs(const std::string& folder) noexcept;

}  // namespace ulvenar
