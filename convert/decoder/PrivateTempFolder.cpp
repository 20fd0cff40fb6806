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

std::string ProcFolder(pid_t pid) { return "/proc/" + std::to_string(pid); }

// Decimal digits as CreatePrivateTempFolder writes them: no sign, no leading zero.
template <class Number>
bool TakeNumber(std::string_view& text, Number& value) {
  const std::size_t end = text.find('-');
  if (end == std::string_view::npos || end == 0) return false;
  const std::string_view digits = text.substr(0, end);
  if (digits.size() > 1 && digits.front() == '0') return false;
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || stop != digits.data() + digits.size()) return false;
  text.remove_prefix(end + 1);
  return true;
}

struct FolderMark {
  pid_t pid = 0;
  std::uint64_t startTime = 0;
};

// The mark of a name made by CreatePrivateTempFolder; nothing for any other name.
std::optional<FolderMark> MarkOfName(std::string_view name) {
  if (!name.starts_with(kFolderPrefix)) return std::nullopt;
  name.remove_prefix(kFolderPrefix.size());
  FolderMark mark;
  if (!TakeNumber(name, mark.pid) || mark.pid <= 0 || !TakeNumber(name, mark.startTime)) return std::nullopt;
  if (name.size() != kUniqueLength) return std::nullopt;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return mark;
}

// Only a certain answer counts: a process whose /proc entry exists but cannot
// be read, or ends between two looks, is taken as alive.
bool ProcessGone(const FolderMark& mark) {
  struct stat info = {};
  if (::lstat(ProcFolder(mark.pid).c_str(), &info) != 0) return errno == ENOENT;
  const std::optional<std::uint64_t> started = ProcessStartTime(mark.pid);
  return started && *started != mark.startTime;
}

}  // namespace

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const int descriptor = ::open((ProcFolder(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  // The line is far shorter than this: the command name is at most 64 bytes.
  char buffer[4096];
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer + length, sizeof buffer - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
    if (length == sizeof buffer) break;
  }
  ::close(descriptor);
  const std::string_view line(buffer, length);
  // The command name (field 2) is in parentheses and may hold spaces and ")".
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(nameEnd + 1);
  constexpr int kStartTimeField = 22;
  for (int field = 3;; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStartTimeField) {
      std::uint64_t value = 0;
      const auto [stop, error] = std::from_chars(rest.data(), rest.data() + end, value);
      if (error != std::errc{} || stop != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
}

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
      const std::optional<FolderMark> mark = MarkOfName(entry->d_name);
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
  if (const std::optional<std::uint64_t> started = ProcessStartTime(::getpid()))
    pattern += std::to_string(::getpid()) + "-" + std::to_string(*started) + "-";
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
