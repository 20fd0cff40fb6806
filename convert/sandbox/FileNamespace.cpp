#include "FileNamespace.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ulvenar {
namespace {

// While the view is built, the scratch root holds the old root here and the
// new one there; once it is built, the new root is all there is.
constexpr char kOldRoot[] = "/oldroot";
constexpr char kNewRoot[] = "/newroot";

bool IsWithin(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool WriteWhole(const char* path, const std::string& text) noexcept {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// A bind mount made read-only (or not) with no set-user-id programs and no
// devices, keeping what a user namespace may not change of the mount it
// comes from: its nosuid, nodev and noexec, and how it keeps access times.
bool Restrict(const char* target, bool writable, bool device) noexcept {
  struct statvfs info = {};
  if (::statvfs(target, &info) != 0) return false;
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_NOSUID;
  if (!writable) flags |= MS_RDONLY;
  if (!device || (info.f_flag & ST_NODEV) != 0) flags |= MS_NODEV;
  if ((info.f_flag & ST_NOEXEC) != 0) flags |= MS_NOEXEC;
  if ((info.f_flag & ST_NOATIME) != 0) {
    flags |= MS_NOATIME;
  } else if ((info.f_flag & ST_RELATIME) == 0) {
    flags |= MS_STRICTATIME;
  }
  if ((info.f_flag & ST_NODIRATIME) != 0) flags |= MS_NODIRATIME;
  return ::mount(nullptr, target, nullptr, flags, nullptr) == 0;
}

}  // namespace

FileNamespace::FileNamespace(const std::vector<std::string>& readOnly, const std::string& program,
                             const std::string& writable, const std::string& setupFolder)
    : setupFolder_(setupFolder),
      uidMap_(std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n"),
      gidMap_(std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n") {
  std::vector<std::string> boundFolders;
  // The folders on the way to `path` (and `path` itself when it ends in "/").
  const auto addFolders = [this](const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      std::string folder = kNewRoot + path.substr(0, at);
      if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(std::move(folder));
    }
  };
  const auto seen = [&boundFolders](const std::string& path) {
    return std::any_of(boundFolders.begin(), boundFolders.end(),
                       [&path](const std::string& folder) { return IsWithin(path, folder); });
  };
  const auto add = [&](const std::string& path, bool isWritable, bool topOfTree) {
    struct stat info = {};
    if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &info) != 0 || seen(path)) return;
    if (S_ISLNK(info.st_mode) && topOfTree) {
      char target[PATH_MAX];
      const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
      if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return;
      addFolders(path);
      links_.push_back({std::string(target, static_cast<std::size_t>(length)), kNewRoot + path});
      return;
    }
    const std::string source = Canonical(path);
    if (source.empty() || ::stat(source.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
      addFolders(path + "/");
      boundFolders.push_back(path);
    } else {
      addFolders(path);
      mountFiles_.push_back(kNewRoot + path);
    }
    binds_.push_back({kOldRoot + source, kNewRoot + path, isWritable, S_ISCHR(info.st_mode)});
  };
  for (const std::string& path : readOnly) add(path, false, true);
  add(program, false, false);
  add(writable, true, false);
}

FileNamespace::Entered FileNamespace::Enter() const noexcept {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return Entered::Refused;
  // Mapped to itself: the same user and group inside as outside.
  if (!WriteWhole("/proc/self/setgroups", "deny") || !WriteWhole("/proc/self/uid_map", uidMap_) ||
      !WriteWhole("/proc/self/gid_map", gidMap_))
    return Entered::Failed;
  // Nothing done here reaches the program's own mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Entered::Failed;
  // A scratch root over the setup folder, with the old root moved under it:
  // every source is reached as /oldroot/<path>.
  if (::mount("tmpfs", setupFolder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0 ||
      ::chdir(setupFolder_.c_str()) != 0 || ::mkdir("newroot", 0755) != 0 || ::mkdir("oldroot", 0755) != 0 ||
      ::syscall(SYS_pivot_root, ".", "oldroot") != 0 || ::chdir("/") != 0 ||
      ::mount(kNewRoot, kNewRoot, nullptr, MS_BIND, nullptr) != 0)
    return Entered::Failed;
  for (const std::string& folder : folders_)
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return Entered::Failed;
  for (const std::string& file : mountFiles_) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) return Entered::Failed;
  }
  for (const Link& link : links_)
    if (::symlink(link.target.c_str(), link.path.c_str()) != 0) return Entered::Failed;
  for (const Bind& bind : binds_)
    if (::mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        !Restrict(bind.target.c_str(), bind.writable, bind.device))
      return Entered::Failed;
  // The new root takes the scratch root's place, and the old root is let go.
  if (::chdir(kNewRoot) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 || ::umount2(".", MNT_DETACH) != 0 ||
      ::chdir("/") != 0 || !Restrict("/", false, false))
    return Entered::Failed;
  // Whatever user it is inside, it keeps no capability, now or across exec.
  for (int capability = 0; capability < 64; ++capability)
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL) return Entered::Failed;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0) return Entered::Failed;
  return Entered::Yes;
}

}  // namespace ulvenar
