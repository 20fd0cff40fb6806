#include "DecoderSlot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "FileQueries.h"
#include "Paths.h"
#include "PrivateTempFolder.h"

namespace ulvenar {
namespace {

// Enough to get past any run of taken names; a folder that still refuses is broken.
constexpr int kMaxTempNameAttempts = 1 << 16;

std::uint32_t RandomPlaceholderNumber() {
  // One engine per thread: names may be drawn while writers run on other threads.
  thread_local std::mt19937 engine{std::random_device{}()};
  // Four hexadecimal digits at most, never zero, as the system's own names have.
  return 1 + engine() % 0xFFFF;
}

bool NameTaken(const std::string& path) {
  struct stat info = {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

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
    std::string derived = ChangeExtension(placeholder, suffix);
    if (!NameTaken(derived)) return derived;
  }
  return {};
}

std::string MakeTempFileName(const std::string& folder, const std::string& suffix) {
  return MakeTempFileName(folder, suffix, RandomPlaceholderNumber);
}

void DecoderSlot::DeleteTempFiles() const {
  if (FileExists(rawPath)) ::unlink(rawPath.c_str());
  if (FileExists(tiffPath)) ::unlink(tiffPath.c_str());
}

void DecoderSlot::Remove() const {
  DeleteTempFiles();
  if (!folder.empty()) RemoveFolderTree(folder);
}

std::optional<DecoderSlot> DrawDecoderSlot(const std::string& privateFolder) {
  if (privateFolder.empty()) return std::nullopt;
  std::string folder = WithTrailingSlash(privateFolder) + "slot-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
  // mkdtemp's 0700 is narrowed by the umask; the slot must stay usable to us alone.
  if (::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  std::string raw = MakeTempFileName(folder, "temp.cr2");
  if (raw.empty()) {
    RemoveFolderTree(folder);
    return std::nullopt;
  }
  std::string tiff = ChangeExtension(raw, ".tiff");
  return DecoderSlot{std::move(folder), std::move(raw), std::move(tiff)};
}

}  // namespace ulvenar
