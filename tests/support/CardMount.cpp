#include "CardMount.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace ulvenar::test {

namespace {

// mkfs and mount helpers live in sbin, which a test's PATH may lack.
std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a tool to its end with its output appended to `log`; its wait status,
// or -1 when it could not be started.
int RunTool(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool Succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// A path as /proc/self/mountinfo writes it: space, tab, newline and backslash escaped in octal.
std::string MountInfoPath(const std::string& path) {
  std::string escaped;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char code[5];
      std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool IsMounted(const std::string& mountPoint) {
  std::ifstream info("/proc/self/mountinfo");
  const std::string wanted = MountInfoPath(mountPoint);
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == wanted) return true;
  }
  return false;
}

bool HasSysAdminCapability() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const unsigned long long effective = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (effective >> 21) & 1;  // CAP_SYS_ADMIN
  }
  return false;
}

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Attaches `image` to a free loop device that clears itself when its last
// holder closes it. The open device, which keeps it attached; throws on failure.
int AttachLoopDevice(const std::string& image, int& number) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) throw std::runtime_error(Reason("open /dev/loop-control", errno));
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) {
    ::close(control);
    throw std::runtime_error(Reason("open " + image, errno));
  }
  std::string failure;
  int device = -1;
  // Another test may take the same free device between asking and configuring it.
  for (int attempt = 0; attempt < 100 && device < 0 && failure.empty(); ++attempt) {
    const int free = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (free < 0) {
      failure = Reason("LOOP_CTL_GET_FREE", errno);
      break;
    }
    const std::string path = "/dev/loop" + std::to_string(free);
    const int candidate = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (candidate < 0) {
      failure = Reason("open " + path, errno);
      break;
    }
    loop_config config{};
    config.fd = static_cast<__u32>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
    if (::ioctl(candidate, LOOP_CONFIGURE, &config) == 0) {
      device = candidate;
      number = free;
    } else {
      const int error = errno;
      ::close(candidate);
      if (error != EBUSY) failure = Reason("LOOP_CONFIGURE " + path, error);
    }
  }
  ::close(backing);
  ::close(control);
  if (device < 0) throw std::runtime_error(failure.empty() ? "no free loop device" : failure);
  return device;
}

bool LoopDeviceAttached(int number) {
  struct stat info = {};
  return ::stat(("/sys/block/loop" + std::to_string(number) + "/loop/backing_file").c_str(), &info) == 0;
}

bool Unmount(const std::string& mountPoint, bool lazily) {
  if (::geteuid() == 0) return ::umount2(mountPoint.c_str(), lazily ? MNT_DETACH : 0) == 0;
  const std::string fusermount = FindTool("fusermount");
  if (fusermount.empty()) return false;
  std::vector<std::string> argv = {fusermount, "-u"};
  if (lazily) argv.push_back("-z");
  argv.push_back(mountPoint);
  return Succeeded(RunTool(argv, "/dev/null"));
}

}  // namespace

std::string WhyCardCannotBeMounted(CardFormat format) {
  const bool fat = format == CardFormat::Fat;
  const std::vector<std::string> tools = fat ? std::vector<std::string>{"mkfs.vfat", "fusefat"}
                                             : std::vector<std::string>{"mkfs.exfat", "mount.exfat-fuse"};
  for (const auto& tool : tools)
    if (FindTool(tool).empty()) return tool + " is not installed (scripts/install-deps.sh test installs it)";
  if (::geteuid() != 0 && !fat) return "exfat-fuse needs a block device, and attaching a loop device needs root";
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return Reason("FUSE cannot be used here: open /dev/fuse", errno);
  ::close(fuse);
  if (::geteuid() == 0) {
    if (!HasSysAdminCapability()) return "root here may not mount (no CAP_SYS_ADMIN)";
  } else {
    struct stat info = {};
    const std::string fusermount = FindTool("fusermount");
    if (fusermount.empty() || ::stat(fusermount.c_str(), &info) != 0 || !(info.st_mode & S_ISUID))
      return "not root, and no setuid fusermount to mount with";
  }
  if (!fat) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return Reason("loop devices cannot be used here: open /dev/loop-control", errno);
    ::close(control);
  }
  return {};
}

CardMount::CardMount(CardFormat format, int megabytes) {
  const bool fat = format == CardFormat::Fat;
  // The kernel names the mount point by its real path.
  const std::string folder = std::filesystem::canonical(work_.Path()).string();
  const std::string image = folder + "/card.img";
  mountPoint_ = folder + "/card";
  log_ = folder + "/card.log";
  std::filesystem::create_directory(mountPoint_);
  {
    const int file = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0 || ::ftruncate(file, off_t{megabytes} << 20) != 0 || ::close(file) != 0)
      throw std::runtime_error(Reason("cannot make " + image, errno));
  }
  const std::vector<std::string> mkfs = fat ? std::vector<std::string>{FindTool("mkfs.vfat"), "-F", "32", image}
                                            : std::vector<std::string>{FindTool("mkfs.exfat"), image};
  if (!Succeeded(RunTool(mkfs, log_))) throw std::runtime_error(mkfs[0] + " failed: " + ReadText(log_));

  std::vector<std::string> daemon;
  if (fat) {
    daemon = {FindTool("fusefat"), "-f", "-o", "rw+", image, mountPoint_};
  } else {
    loopFd_ = AttachLoopDevice(image, loopNumber_);
    // exfat-fuse stays in the foreground only with its debug output on.
    daemon = {FindTool("mount.exfat-fuse"), "-d", "/dev/loop" + std::to_string(loopNumber_), mountPoint_};
  }

  // Opened before the daemon starts, so that no change of the mount table is missed.
  const int mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mountTable < 0) {
    Release();
    throw std::runtime_error(Reason("open /proc/self/mountinfo", errno));
  }
  std::vector<char*> args;
  for (const auto& arg : daemon) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (child < 0) {
    const int error = errno;
    ::close(mountTable);
    Release();
    throw std::runtime_error(Reason("fork", error));
  }
  daemon_ = child;
  daemonFd_ = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));

  // Until the card shows in the mount table or the daemon ends without mounting it.
  std::string failure;
  while (!IsMounted(mountPoint_)) {
    pollfd watched[2] = {{mountTable, POLLPRI, 0}, {daemonFd_, POLLIN, 0}};
    if (::poll(watched, daemonFd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
      failure = Reason("poll", errno);
      break;
    }
    if (watched[1].revents != 0 && !IsMounted(mountPoint_)) {
      failure = daemon[0] + " ended without mounting the card: " + ReadText(log_);
      break;
    }
  }
  ::close(mountTable);
  if (!failure.empty()) {
    Release();
    throw std::runtime_error(failure);
  }
}

CardMount::~CardMount() { Release(); }

void CardMount::Release() noexcept {
  bool askToEnd = false;
  if (daemon_ > 0 && IsMounted(mountPoint_)) {
    // A card still in use is detached now and let go once its last user is done.
    if (!Unmount(mountPoint_, false)) {
      Unmount(mountPoint_, true);
      askToEnd = true;
    }
  }
  if (daemon_ > 0) {
    // A daemon whose card was unmounted ends by itself; one still serving a detached card is told to.
    if (askToEnd) ::kill(daemon_, SIGTERM);
    int status = 0;
    while (::waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {}
    daemon_ = -1;
  }
  if (daemonFd_ >= 0) ::close(daemonFd_);
  daemonFd_ = -1;
  if (loopFd_ >= 0) {
    // The last holder's close clears the device; should anything still hold it, it is cleared when let go.
    if (LoopDeviceAttached(loopNumber_)) ::ioctl(loopFd_, LOOP_CLR_FD);
    ::close(loopFd_);
    loopFd_ = -1;
  }
}

}  // namespace ulvenar::test
