/*
 * Implements the file helpers and the guards that tests hold while they run. Reading and writing
 * throw when the stream reports failure, whereas PathExists, PermissionBits and ListFolder answer
 * with a plain value for a missing path. The file-size guard changes state of the whole process,
 * so it affects every thread while it lives.
 */
#include "TestFiles.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ulvenar::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ulvenar-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder only on the next increment, so the new mode is in force by
    // then.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
  }
  // The walk yields only what is inside the folder, not the folder itself.
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }

mode_t PermissionBits(const std::string& path) {
  struct stat info = {};
  // An all-ones result cannot be mistaken for real bits, which stay within 07777.
  if (::lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool PathExists(const std::string& path) {
  // With lstat a link whose target is missing still exists.
  struct stat info = {};
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
  getrlimit(RLIMIT_FSIZE, &previous_);
  // The default action of SIGXFSZ ends the process; ignored, it lets the write return EFBIG.
  previousHandler_ = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = previous_;
  // Only the soft limit is lowered; lowering the hard one could not be undone without privilege.
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  // The limit goes first, so no write meets it with the signal's old action back in force.
  setrlimit(RLIMIT_FSIZE, &previous_);
  signal(SIGXFSZ, previousHandler_);
}

std::string FileSizeLimitWriteFailure() { return "write: " + std::string(std::strerror(EFBIG)); }

}  // namespace ulvenar::test
