/*
 * Answers questions about a path with stat, which follows symbolic links, so a link is judged by
 * its target and a dangling one counts as missing.
 */
#include "FileQueries.h"

#include <sys/stat.h>

#include <filesystem>

namespace ulvenar {

std::int64_t QueryFileSize(const std::string& path) {
  struct stat info = {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

bool FileExists(const std::string& path) {
  struct stat info = {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info = {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateFolderWithParents(const std::string& path) {
  // The error is dropped because the check below decides: a folder that was already there counts
  // as success.
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return FolderExists(path);
}

}  // namespace ulvenar
