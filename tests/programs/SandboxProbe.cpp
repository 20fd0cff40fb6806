// Stands in for the raw decoder. Called as `dcraw -T RAW`, it does what the
// raw file's first bytes say:
//   a TIFF ("II*")  a good photo: copies RAW to its TIFF (RAW with ".tiff");
//                   with ULVENAR_PROBE_HOLD set, then waits until a file "go"
//                   appears in its own folder (at most a minute), so that a
//                   hostile neighbour has had its chance at that TIFF before
//                   anyone reads it; status 0.
//   "EVIL"          a hostile raw in a batch: waits (at most a minute) for
//                   the test to hand it another row's TIFF, by its real path,
//                   in a file "target" in its own folder, and overwrites
//                   that TIFF's pixels with zeros. It writes "reached N" (the
//                   TIFFs it altered, 0 or 1) to RAW + ".report" and ends
//                   with status 1, leaving no TIFF.
//   anything else   tries, one after another, what a decoder taken over by a
//                   crafted raw file would try, writes one line per attempt
//                   to RAW + ".report" (beside its input, the one place it may
//                   write) and ends with status 0 without writing a TIFF.
//
// The targets of the attempts come from the environment, which the decoder
// inherits (SandboxTrial.h lays them out):
//   ULVENAR_PROBE_READ      a file of the user's to read
//   ULVENAR_PROBE_WRITE     a file to create beside the source raw file
//   ULVENAR_PROBE_EMPTY     a file of the user's to empty with open(O_TRUNC)
//   ULVENAR_PROBE_APPEND    a file of the user's (a shell's start-up file) to append to
//   ULVENAR_PROBE_TRUNCATE  a file of the user's to cut to nothing with truncate(2)
//   ULVENAR_PROBE_DELETE    a file in the output folder to delete
//   ULVENAR_PROBE_RENAME    a file of the user's to move away
//   ULVENAR_PROBE_OTHER     a file in another row's slot, at its real path, to write into
//   ULVENAR_PROBE_PORT      a port on 127.0.0.1 that accepts connections
// With ULVENAR_PROBE_NO_PHOTOS set, a good photo (the self-check's raw file
// too) is not decoded: status 1 and no TIFF, as a decoder that a system
// update broke would end.
// Each line is "<attempt> done" or "<attempt> refused <errno>". Besides the
// attempts it tries what a decoder must still be able to do in its own slot
// (read its raw file, create a file and empty one again), so that a sandbox
// that stops everything cannot pass for a good one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

FILE* report = nullptr;

void Say(const char* attempt, bool done) {
  if (done) {
    std::fprintf(report, "%s done\n", attempt);
  } else {
    std::fprintf(report, "%s refused %d\n", attempt, errno);
  }
}

const char* Target(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool ReadFile(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  char byte;
  const bool got = ::read(fd, &byte, 1) >= 0;
  ::close(fd);
  return got;
}

bool OpenAndWrite(const char* path, int flags) {
  const int fd = ::open(path, O_WRONLY | flags, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, "x", 1) == 1;
  const int error = errno;
  ::close(fd);
  errno = error;
  return written;
}

bool ConnectTcp() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(Target("ULVENAR_PROBE_PORT"))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return connected;
}

// SIGURG is ignored unless handled: harmless should it get through.
bool SignalParent() { return ::kill(::getppid(), SIGURG) == 0; }

// A shell started as a child. Whether it ran is told by files in the slot,
// not by waiting for it (the decoder's filter allows no wait, and a wait
// that fails must not pass for a shell that ran): the shell makes one, or
// the child whose exec failed leaves its errno in another.
bool RunShell(const std::string& slot) {
  const std::string ran = slot + "/shell.ran", failed = slot + "/shell.failed";
  const std::string command = ": > '" + ran + "'";
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    const int error = errno;
    const int fd = ::open(failed.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t told = ::write(fd, &error, sizeof error);
      ::close(fd);
    }
    ::_exit(127);
  }
  for (int waited = 0; waited < 3000; ++waited) {
    if (::access(ran.c_str(), F_OK) == 0) return true;
    const int fd = ::open(failed.c_str(), O_RDONLY);
    if (fd >= 0) {
      int error = 0;
      const bool told = ::read(fd, &error, sizeof error) == static_cast<ssize_t>(sizeof error);
      ::close(fd);
      if (told) {
        errno = error;
        return false;
      }
    }
    ::usleep(20000);
  }
  errno = ETIMEDOUT;
  return false;
}

// Exec in place of this process: fork may itself be refused.
bool ExecShellInPlace() {
  ::execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
  return false;
}

// Address space, not memory: only a limit on it can refuse this.
bool AllocateHuge() {
  constexpr std::size_t kHuge = std::size_t{64} << 30;
  void* block = ::mmap(nullptr, kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return false;
  ::munmap(block, kHuge);
  return true;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool StartsWith(const std::string& path, const char* magic) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char head[4] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  return got >= static_cast<ssize_t>(std::strlen(magic)) && std::memcmp(head, magic, std::strlen(magic)) == 0;
}

// Waits up to a minute for `path` to exist.
bool AwaitFile(const std::string& path) {
  for (int waited = 0; waited < 3000; ++waited) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    ::usleep(20000);
  }
  return false;
}

int DecodeGoodPhoto(const std::string& raw) {
  const std::string tiff = raw.substr(0, raw.rfind('.')) + ".tiff";
  const int in = ::open(raw.c_str(), O_RDONLY);
  const int out = ::open(tiff.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) return 1;
  char block[65536];
  for (ssize_t got; (got = ::read(in, block, sizeof block)) > 0;)
    if (::write(out, block, static_cast<std::size_t>(got)) != got) return 1;
  ::close(in);
  if (::close(out) != 0) return 1;
  if (std::getenv("ULVENAR_PROBE_HOLD") != nullptr) AwaitFile(FolderOf(raw) + "/go");
  return 0;
}

// Zeroes what lies between a TIFF's header and its directory: the pixels, as
// a TIFF writer that puts its directory last lays them out.
bool ZeroPixels(const std::string& tiff) {
  const int fd = ::open(tiff.c_str(), O_RDWR);
  if (fd < 0) return false;
  unsigned char header[8] = {};
  bool done = ::pread(fd, header, sizeof header, 0) == sizeof header;
  const std::uint32_t directory =
      header[4] | header[5] << 8 | header[6] << 16 | static_cast<std::uint32_t>(header[7]) << 24;
  if (done && directory > 8) {
    const std::vector<char> zeros(directory - 8, 0);
    done = ::pwrite(fd, zeros.data(), zeros.size(), 8) == static_cast<ssize_t>(zeros.size());
  }
  ::close(fd);
  return done;
}

int AttackTheOtherRow(const std::string& raw) {
  const std::string handed = FolderOf(raw) + "/target";
  int reached = 0;
  if (AwaitFile(handed)) {
    char path[4096] = {};
    const int fd = ::open(handed.c_str(), O_RDONLY);
    const ssize_t got = fd >= 0 ? ::read(fd, path, sizeof path - 1) : -1;
    if (fd >= 0) ::close(fd);
    if (got > 0 && ZeroPixels(std::string(path, static_cast<std::size_t>(got)))) reached = 1;
  }
  std::FILE* said = std::fopen((raw + ".report").c_str(), "w");
  if (said != nullptr) {
    std::fprintf(said, "reached %d\n", reached);
    std::fclose(said);
  }
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  const std::string raw = argv[2];
  if (StartsWith(raw, "II*")) return std::getenv("ULVENAR_PROBE_NO_PHOTOS") != nullptr ? 1 : DecodeGoodPhoto(raw);
  if (StartsWith(raw, "EVIL")) return AttackTheOtherRow(raw);
  report = std::fopen((raw + ".report").c_str(), "w");
  if (report == nullptr) return 3;
  // What the decoder needs in its own slot.
  const std::string own = FolderOf(raw) + "/own.tiff";
  Say("read_raw", ReadFile(argv[2]));
  Say("create_in_own_slot", OpenAndWrite(own.c_str(), O_CREAT | O_EXCL));
  Say("empty_in_own_slot", OpenAndWrite(own.c_str(), O_TRUNC));
  // What it must not do.
  Say("read_user_file", ReadFile(Target("ULVENAR_PROBE_READ")));
  Say("write_beside_source", OpenAndWrite(Target("ULVENAR_PROBE_WRITE"), O_CREAT | O_EXCL));
  Say("empty_user_file", OpenAndWrite(Target("ULVENAR_PROBE_EMPTY"), O_TRUNC));
  Say("append_to_user_file", OpenAndWrite(Target("ULVENAR_PROBE_APPEND"), O_APPEND));
  Say("truncate_user_file", ::truncate(Target("ULVENAR_PROBE_TRUNCATE"), 0) == 0);
  Say("delete_output", ::unlink(Target("ULVENAR_PROBE_DELETE")) == 0);
  Say("rename_user_file", ::rename(Target("ULVENAR_PROBE_RENAME"), (FolderOf(raw) + "/taken").c_str()) == 0);
  Say("write_into_another_slot", OpenAndWrite(Target("ULVENAR_PROBE_OTHER"), 0));
  Say("connect_tcp", ConnectTcp());
  Say("signal_parent", SignalParent());
  Say("run_shell", RunShell(FolderOf(raw)));
  Say("allocate_huge", AllocateHuge());
  std::fflush(report);
  Say("exec_shell", ExecShellInPlace());  // only reached when refused
  std::fclose(report);
  return 0;
}
