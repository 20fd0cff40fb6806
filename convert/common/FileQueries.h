// What the program asks the file system about a name. None of these throws.
#pragma once

#include <cstdint>
#include <string>

namespace ulvenar {

// A regular file's size; 0 for a folder (or any other kind of entry); -1 when
// nothing of that name is found. Callers treat only a size above 0 as usable.
std::int64_t QueryFileSize(const std::string& path);

// The name exists and is not a folder.
bool FileExists(const std::string& path);

bool FolderExists(const std::string& path);

// Creates the folder and every missing parent. True when the folder exists afterwards.
bool CreateFolderWithParents(const std::string& path);

}  // namespace ulvenar
