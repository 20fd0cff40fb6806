#include "PrivateTempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "Paths.h"
#include "ProcessMark.h"

namespace ulvenar {
namespace {

std::string SystemTempFolder() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string folder = fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

constexpr std::string_view kFolderPrefix = "ulvenar-";
// mkdtemp's replacement for "XXXXXX": six letters or digits.
constexpr std::size_t kUniqueLength = 6;

// The mark of a name made by CreatePrivateTempFolder; nothing for any other name.
std::optional<ProcessMark> MarkOfName(std::string_view name) {
  if (!name.starts_with(kFolderPrefix)) return std::nullopt;
  name.remove_prefix(kFolderPrefix.size());
  const std::optional<ProcessMark> mark = TakeProcessMark(name);
  if (!mark || name.size() != kUniqueLength) return std::nullopt;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return mark;
}

}  // namespace

bool IsOwnPrivateFolder(const std::string& folder) noexcept {
  struct stat info = {};
  if (folder.empty() || ::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

void RemoveAbandonedPrivateFolders() noexcept {
  try {
    if (!ProcessStartTime(::getpid())) return;
    const std::string tempFolder = SystemTempFolder();
    DIR* listing = ::opendir(tempFolder.c_str());
    if (!listing) return;
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(listing)) {
      const std::optional<ProcessMark> mark = MarkOfName(entry->d_name);
      if (!mark) continue;
      const std::string path = WithTrailingSlash(tempFolder) + entry->d_name;
      struct stat info = {};
      if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
      if (ProcessGone(*mark)) abandoned.push_back(path);
    }
    ::closedir(listing);
    for (const std::string& path : abandoned) RemoveFolderTree(path);
  } catch (...) {
    // Clean-up is a courtesy; the program runs without it.
  }
}

std::string CreatePrivateTempFolder() {
  std::string pattern = SystemTempFolder();
  if (pattern != "/") pattern += "/";
  pattern += kFolderPrefix;
  // The mark is in the name from the first instant, so a program killed at
  // any moment leaves nothing the next one cannot recognise. Without /proc
  // there is no mark, and a name the clean-up never matches.
  if (const std::string mark = OwnProcessMark(); !mark.empty()) pattern += mark + "-";
  pattern += "XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  // mkdtemp's 0700 is narrowed by the umask; the folder must stay usable to us.
  if (::chmod(pattern.c_str(), 0700) != 0) {
    ::rmdir(pattern.c_str());
    return {};
  }
  return pattern;
}

void RemoveFolderTree(const std::string& folder) noexcept {
  if (folder.empty()) return;
  try {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  } catch (...) {}
}

PrivateTempFolder::PrivateTempFolder() {
  // Folders of earlier runs that were killed before they could clean up.
  RemoveAbandonedPrivateFolders();
  path_ = CreatePrivateTempFolder();
}

PrivateTempFolder::~PrivateTempFolder() { RemoveFolderTree(path_); }

void PrivateTempFolder::Renew() {
  if (!IsOwnPrivateFolder(path_)) path_ = CreatePrivateTempFolder();
}

}  // namespace ulvenar
