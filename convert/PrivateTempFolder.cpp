#include "PrivateTempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "DecoderStage.h"
#include "Paths.h"

namespace ulvenar {
namespace {

// Enough to get past any run of taken names; a folder that still refuses is broken.
constexpr int kMaxTempNameAttempts = 1 << 16;

std::uint32_t RandomPlaceholderNumber() {
  static std::mt19937 engine{std::random_device{}()};
  // Four hexadecimal digits at most, never zero, as the system's own names have.
  return 1 + engine() % 0xFFFF;
}

std::string SystemTempFolder() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string folder = fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool NameTaken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string CreatePrivateTempFolder() {
  std::string pattern = SystemTempFolder();
  if (pattern != "/") pattern += "/";
  pattern += "ulvenar-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  // mkdtemp's 0700 is narrowed by the umask; the folder must stay usable to us.
  if (::chmod(pattern.c_str(), 0700) != 0) {
    ::rmdir(pattern.c_str());
    return {};
  }
  return pattern;
}

std::string MakeTempFileName(const std::string& folder, const std::string& suffix,
                             const std::function<std::uint32_t()>& drawNumber) {
  const std::string prefix = WithTrailingSlash(folder) + "~~";
  for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(drawNumber()));
    const std::string placeholder = prefix + digits + ".tmp";
    const int descriptor = ::open(placeholder.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    ::close(descriptor);
    // The placeholder stays: it keeps the number taken for the rest of the run.
    const std::string derived = ChangeExtension(placeholder, suffix);
    if (!NameTaken(derived)) return derived;
  }
  return {};
}

std::string MakeTempFileName(const std::string& folder, const std::string& suffix) {
  return MakeTempFileName(folder, suffix, RandomPlaceholderNumber);
}

void RemoveFolderTree(const std::string& folder) noexcept {
  if (folder.empty()) return;
  try {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  } catch (...) {
  }
}

}  // namespace ulvenar
