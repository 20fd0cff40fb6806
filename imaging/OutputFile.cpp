#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "WriteResult.h"

namespace ulvenar {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string RandomHex() {
  // One generator per thread: outputs are made on several threads at once.
  thread_local std::mt19937_64 generator{std::random_device{}() ^ static_cast<unsigned long long>(getpid())};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// What a file system says when it keeps no permission bits of its own: FAT
// through FUSE answers ENOSYS, the kernel's vfat EPERM (for a file we just
// made, so not for want of ownership), some network file systems EOPNOTSUPP.
// Every file there has the mode the mount gives it, and so will the new one.
bool CannotStoreMode(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

// An existing photo's permissions were chosen by its owner (a private one
// stays private) where the file system keeps them; a new file keeps what the
// umask gives it. The call that failed, with errno set, or nullptr.
const char* TakeOverMode(int fd, const std::string& targetPath) {
  struct stat target = {};
  if (::lstat(targetPath.c_str(), &target) != 0) return errno == ENOENT ? nullptr : "lstat";
  if (!S_ISREG(target.st_mode)) return nullptr;  // the rename decides about anything else
  if (::fchmod(fd, target.st_mode & 0777) == 0 || CannotStoreMode(errno)) return nullptr;
  return "fchmod";
}

// A folder sync that the file system does not do (EINVAL, as fsync(2) puts
// it, or a call it lacks). The file's data was synced before the rename; the
// entry is as safe as that file system makes any entry.
bool CannotSyncFolder(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// A rename the file system refuses only because the target exists: trixie's
// fusefat answers EEXIST where rename(2) would replace the file, and sshfs on
// an SFTP server without POSIX renames EPERM. Such a target is replaced in
// steps (ReplaceInSteps); any other refusal is the rename's failure.
bool RefusedOverAnExistingFile(int error, const std::string& targetPath) {
  if (error != EEXIST && error != EPERM) return false;
  struct stat target = {};
  return ::lstat(targetPath.c_str(), &target) == 0 && S_ISREG(target.st_mode);
}

std::string NameInFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int OpenFolder(const std::string& targetPath) {
  const std::string folder = FolderOf(targetPath);
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Fail(const char* call, int error) { return sink_.Fail(call, error); }

std::string OutputFile::FailureReason() const { return sink_.FailureReason(); }

std::string OutputFile::HiddenName(const char* suffix) const {
  return ".ulvenar-" + (owner_.empty() ? std::string() : owner_ + "-") + RandomHex() + suffix;
}

bool OutputFile::Open(const std::string& targetPath, Durability durability, const StopFlag* stop,
                      const std::string& owner) {
  Discard();
  finished_ = false;
  sink_ = DescriptorSink();
  durability_ = durability;
  targetPath_ = targetPath;
  owner_ = owner;
  stop_ = stop;
  if (Stopped()) return Fail("abandoned", 0);
  const std::string folder = FolderOf(targetPath);
  const char* const folderName = folder.empty() ? "." : folder.c_str();
  // Held so that the temporary file can be linked or removed even after its
  // folder was renamed or moved while the output waited for its turn.
  const auto holdFolder = [&] { folderFd_ = ::open(folderName, O_PATH | O_DIRECTORY | O_CLOEXEC); };
  // 0666 lets the umask decide, so the output gets the user's usual permissions.
  const int unnamed = ::open(folderName, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // Linked later through /proc, which must be there to do it.
  if (unnamed >= 0 && ::access(("/proc/self/fd/" + std::to_string(unnamed)).c_str(), F_OK) == 0) {
    fd_ = unnamed;
    unnamed_ = true;
    sink_ = DescriptorSink(fd_);
    holdFolder();
    return true;
  }
  if (unnamed >= 0) ::close(unnamed);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + HiddenName(".part");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      sink_ = DescriptorSink(fd);
      tempPath_ = std::move(candidate);
      holdFolder();
      return true;
    }
    if (errno != EEXIST) return Fail("open", errno);
  }
  return Fail("open", EEXIST);
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return Fail("not open", 0);
  if (sink_.Failed()) return false;
  if (Stopped()) return Fail("abandoned", 0);
  return sink_.Write(data, size);
}

bool OutputFile::Finish() {
  if (finished_) return true;
  if (fd_ < 0) return Fail("not open", 0);  // keeps the reason a failed Open() gave
  const bool durable = durability_ == Durability::Durable;
  if (Stopped()) Fail("abandoned", 0);
  bool ok = sink_.Flush();
  const int fd = fd_;
  fd_ = -1;
  if (ok) {
    if (const char* call = TakeOverMode(fd, targetPath_)) ok = Fail(call, errno);
  }
  // Without this a power cut can leave the rename on disk but not the data:
  // an empty file where the earlier photo was.
  if (ok && durable && ::fdatasync(fd) != 0) ok = Fail("fdatasync", errno);
  if (ok && unnamed_) {
    // Its descriptor is all there is of it until it is linked.
    fd_ = fd;
    finished_ = true;
    return true;
  }
  // close() can report a deferred write error (NFS, quota); it must be checked.
  if (::close(fd) != 0) ok = Fail("close", errno);
  if (!ok) {
    RemoveTemporaryFile();
    return false;
  }
  finished_ = true;
  return true;
}

bool OutputFile::LinkUnnamedFile(bool& inPlace) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const std::string targetName = NameInFolder(targetPath_);
  // Nothing of that name yet: the file takes it at once.
  struct stat existing = {};
  if (::fstatat(folderFd_, targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    if (::linkat(AT_FDCWD, self.c_str(), folderFd_, targetName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      inPlace = true;
      return true;
    }
    if (errno != EEXIST) return Fail("link", errno);
  }
  // An earlier file: the new one gets a hidden name, and the rename replaces it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = HiddenName(".part");
    if (::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tempPath_ = FolderOf(targetPath_) + name;
      inPlace = false;
      return true;
    }
    if (errno != EEXIST) return Fail("link", errno);
  }
  return Fail("link", EEXIST);
}

bool OutputFile::Commit() {
  if (!Finish()) return false;
  const bool durable = durability_ == Durability::Durable;
  bool ok = true;
  // The folder is opened before the rename, so that a folder we cannot sync
  // still leaves the target as it was. A folder we may write but not read
  // (mode 0300) worked before syncing was added: it keeps working, unsynced.
  int folder = -1;
  if (durable) {
    folder = OpenFolder(targetPath_);
    if (folder < 0 && errno != EACCES) ok = Fail("open folder", errno);
  }
  // The last moment at which abandoning can still keep the target as it was.
  if (ok && Stopped()) ok = Fail("abandoned", 0);
  bool inPlace = false;
  if (ok && unnamed_) {
    ok = LinkUnnamedFile(inPlace);
    // Linked (or not), the descriptor has served.
    ::close(fd_);
    fd_ = -1;
    unnamed_ = false;
  }
  if (ok && !inPlace && ::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    const int error = errno;
    ok = RefusedOverAnExistingFile(error, targetPath_) ? ReplaceInSteps(error) : Fail("rename", error);
  }
  finished_ = false;
  if (!ok) {
    if (folder >= 0) ::close(folder);
    asideName_.clear();  // an earlier file that could not be put back stays, hidden
    RemoveTemporaryFile();
    return false;
  }
  tempPath_.clear();
  const int syncError = folder >= 0 && ::fsync(folder) != 0 ? errno : 0;
  if (folder >= 0) ::close(folder);
  // The earlier file, moved aside by ReplaceInSteps, goes once the new one is in place.
  if (!asideName_.empty() && ::unlinkat(folderFd_, asideName_.c_str(), 0) != 0) Fail("remove the earlier file", errno);
  asideName_.clear();
  CloseFolder();
  if (folder < 0) return true;
  // Past the rename the output is the user's file, complete and its data
  // synced; only its entry's survival of a power cut is in doubt. Calling the
  // row failed would tell the user that a photo they can open was not made,
  // and the earlier output is gone either way: the commit stands, and the
  // failed sync is kept for whoever asks.
  if (syncError != 0 && !CannotSyncFolder(syncError)) Fail("fsync folder", syncError);
  return true;
}

bool OutputFile::ReplaceInSteps(int refusal) {
  const std::string targetName = NameInFolder(targetPath_);
  const std::string tempName = NameInFolder(tempPath_);
  // Hidden, and in the same folder: only renames, which every file system has.
  for (int attempt = 0; attempt < 100 && asideName_.empty(); ++attempt) {
    // Named after the target, so that the next program can put it back should this one be killed now.
    std::string candidate = "." + targetName + HiddenName(".old").substr(1);
    struct stat taken = {};
    if (::fstatat(folderFd_, candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      asideName_ = std::move(candidate);
  }
  // Where the earlier file cannot be moved either, the refusal was meant: it is the reason.
  if (asideName_.empty() || ::renameat(folderFd_, targetName.c_str(), folderFd_, asideName_.c_str()) != 0) {
    asideName_.clear();
    return Fail("rename", refusal);
  }
  if (::renameat(folderFd_, tempName.c_str(), folderFd_, targetName.c_str()) == 0) return true;
  const int error = errno;
  // The earlier photo goes back under its name; should even that fail, it
  // stays under its hidden name rather than being removed.
  if (::renameat(folderFd_, asideName_.c_str(), folderFd_, targetName.c_str()) == 0) asideName_.clear();
  return Fail("rename", error);
}

bool OutputFile::WriteAllOf(int sourceFd) {
  if (fd_ < 0 || sink_.Failed() || Stopped()) return Fail(Stopped() ? "abandoned" : "write", 0);
  return sink_.WriteAllOf(sourceFd, stop_);
}

void OutputFile::Discard() {
  // An unnamed file goes with its descriptor.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  unnamed_ = false;
  RemoveTemporaryFile();
  finished_ = false;
}

void OutputFile::RemoveTemporaryFile() {
  if (!tempPath_.empty()) {
    const auto slash = tempPath_.rfind('/');
    const std::string name = slash == std::string::npos ? tempPath_ : tempPath_.substr(slash + 1);
    if (folderFd_ < 0 || ::unlinkat(folderFd_, name.c_str(), 0) != 0) ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  CloseFolder();
}

void OutputFile::CloseFolder() {
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
}

}  // namespace ulvenar
