#include "AbandonedOutputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "ProcessMark.h"

namespace ulvenar {
namespace {

constexpr std::string_view kMarker = "ulvenar-";
constexpr std::size_t kHexLength = 16;

// "<pid>-<start>-<16 hex digits><suffix>" is all that `rest` holds, of a process that is gone.
bool OfAProcessGone(std::string_view rest, std::string_view suffix) {
  const std::optional<ProcessMark> mark = TakeProcessMark(rest);
  if (!mark || rest.size() != kHexLength + suffix.size() || !rest.ends_with(suffix)) return false;
  for (const char c : rest.substr(0, kHexLength))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return ProcessGone(*mark);
}

}  // namespace

void RemoveAbandonedOutputs(const std::string& folder) noexcept {
  try {
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    DIR* listing = ::fdopendir(folderFd);
    if (listing == nullptr) {
      ::close(folderFd);
      return;
    }
    std::vector<std::string> temporaries;
    std::vector<std::pair<std::string, std::string>> movedAside;  // hidden name, the photo's own
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (!name.starts_with('.')) continue;
      if (name.starts_with(".ulvenar-") && OfAProcessGone(name.substr(1 + kMarker.size()), ".part")) {
        temporaries.emplace_back(name);
        continue;
      }
      const std::size_t marker = name.rfind(".ulvenar-");
      if (marker != std::string_view::npos && marker > 1 &&
          OfAProcessGone(name.substr(marker + 1 + kMarker.size()), ".old"))
        movedAside.emplace_back(std::string(name), std::string(name.substr(1, marker - 1)));
    }
    const auto isOwnFile = [folderFd](const std::string& name) {
      struct stat info = {};
      return ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
             info.st_uid == ::geteuid();
    };
    for (const std::string& name : temporaries)
      if (isOwnFile(name)) ::unlinkat(folderFd, name.c_str(), 0);
    for (const auto& [hidden, photo] : movedAside) {
      if (!isOwnFile(hidden)) continue;
      struct stat info = {};
      if (::fstatat(folderFd, photo.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        ::unlinkat(folderFd, hidden.c_str(), 0);  // the new photo took its place
      } else if (errno == ENOENT) {
        ::renameat(folderFd, hidden.c_str(), folderFd, photo.c_str());
      }  // what cannot be told is left as it is: it may be the only copy of a photo
    }
    ::closedir(listing);
  } catch (...) {
    // Clean-up is a courtesy; the run goes on without it.
  }
}

}  // namespace ulvenar
