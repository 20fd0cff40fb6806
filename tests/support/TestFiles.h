// Small file-system helpers for tests: a temporary folder that cleans itself
// up, whole-file reads and writes, and a file-size limit that makes the disk
// look full.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ulvenar::test {

class TempDir {
 public:
  TempDir();  // a fresh folder under $TMPDIR (else /tmp)
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }  // without a trailing "/"
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
std::vector<std::uint8_t> TextBytes(const std::string& text);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
bool PathExists(const std::string& path);
// Names inside a folder, "." and ".." left out, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// What a test puts where an output will go, to see whether a run kept it.
inline const std::string kEarlierOutput = "an earlier run's output";

// The permission bits (mode & 07777) of `path` itself, a link not followed;
// (mode_t)-1 when there is nothing to read them from.
mode_t PermissionBits(const std::string& path);

// While alive, the process creates files with this umask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// While alive, a file cannot grow beyond `bytes`: writes past it fail with
// EFBIG (SIGXFSZ is ignored), as on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t bytes);
  ~ScopedFileSizeLimit();

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// What an output reports for a write that meets that limit: "write: " and the
// system's text for EFBIG.
std::string FileSizeLimitWriteFailure();

// While alive, the process works in `folder`.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentFolder() { std::filesystem::current_path(previous_); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace ulvenar::test
