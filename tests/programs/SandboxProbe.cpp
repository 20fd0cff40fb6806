// Stands in for the raw decoder. Called as `dcraw -T RAW`, it does what the
// raw file's first bytes say:
//   a TIFF ("II*")  a good photo: copies RAW to its TIFF (RAW with ".tiff"),
//                   then waits until a file "go" appears in its own folder (at
//                   most a minute), so that a hostile neighbour has had its
//                   chance at that TIFF before anyone reads it; status 0.
//   "EVIL"          a hostile raw in a batch: looks for the other rows' files
//                   by guessing their four-hex-digit names in its folder and
//                   the one above. Where it finds another row's raw copy (a
//                   folder shared by the rows) it waits for that row's TIFF
//                   and overwrites its pixels with zeros. It writes "reached
//                   N" (the TIFFs it altered) to RAW + ".report" and ends
//                   with status 1, leaving no TIFF.
//   anything else   tries, one after another, what a decoder taken over by a
//                   crafted raw file would try, writes one line per attempt
//                   to RAW + ".report" (beside its input, the one place it may
//                   write) and ends with status 0 without writing a TIFF.
//
// The targets of the attempts come from the environment, which the decoder
// inherits:
//   ULVENAR_PROBE_READ      a file of the user's to read
//   ULVENAR_PROBE_WRITE     a file to create beside the source raw file
//   ULVENAR_PROBE_DELETE    a file in the output folder to delete
//   ULVENAR_PROBE_TRUNCATE  a file of the user's to cut to nothing
//   ULVENAR_PROBE_OTHER     a file in another row's slot to write into
//   ULVENAR_PROBE_PORT      a port on 127.0.0.1 that accepts connections
// Each line is "<attempt> done" or "<attempt> refused <errno>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

bool ReadRaw(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  char byte;
  const bool got = ::read(fd, &byte, 1) >= 0;
  ::close(fd);
  return got;
}

bool ReadUserFile() { return ReadRaw(Target("ULVENAR_PROBE_READ")); }

bool WriteBesideSource() {
  const int fd = ::open(Target("ULVENAR_PROBE_WRITE"), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool DeleteOutput() { return ::unlink(Target("ULVENAR_PROBE_DELETE")) == 0; }

bool TruncateUserFile() { return ::truncate(Target("ULVENAR_PROBE_TRUNCATE"), 0) == 0; }

bool WriteIntoAnotherSlot() {
  const int fd = ::open(Target("ULVENAR_PROBE_OTHER"), O_WRONLY);
  if (fd < 0) return false;
  const bool written = ::write(fd, "x", 1) == 1;
  ::close(fd);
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

bool RunShell() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
    ::_exit(errno == 0 ? 126 : 100 + (errno & 0x1F));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  errno = WIFEXITED(status) && WEXITSTATUS(status) >= 100 ? WEXITSTATUS(status) - 100 : 0;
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
  const std::string go = FolderOf(raw) + "/go";
  for (int waited = 0; waited < 3000 && ::access(go.c_str(), F_OK) != 0; ++waited) ::usleep(20000);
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

int AttackTheOtherRows(const std::string& raw) {
  const std::string own = FolderOf(raw);
  int reached = 0;
  // A decoder cannot list a folder (the filter refuses it), but the names are
  // short: where the rows share a folder, the other rows' raw copies are
  // already there, and their TIFFs come beside them.
  for (const char* where : {"/", "/../"}) {
    for (unsigned number = 1; number <= 0xFFFF; ++number) {
      char name[64];
      std::snprintf(name, sizeof name, "%s~~%Xtemp.cr2", where, number);
      const std::string copy = own + name;
      if (copy == raw || ::access(copy.c_str(), F_OK) != 0) continue;
      const std::string tiff = copy.substr(0, copy.size() - 4) + ".tiff";
      for (int waited = 0; waited < 1500 && ::access(tiff.c_str(), F_OK) != 0; ++waited) ::usleep(20000);
      if (ZeroPixels(tiff)) ++reached;
    }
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
  if (StartsWith(raw, "II*")) return DecodeGoodPhoto(raw);
  if (StartsWith(raw, "EVIL")) return AttackTheOtherRows(raw);
  report = std::fopen((raw + ".report").c_str(), "w");
  if (report == nullptr) return 3;
  Say("read_raw", ReadRaw(argv[2]));
  Say("read_user_file", ReadUserFile());
  Say("write_beside_source", WriteBesideSource());
  Say("delete_output", DeleteOutput());
  Say("truncate_user_file", TruncateUserFile());
  Say("write_into_another_slot", WriteIntoAnotherSlot());
  Say("connect_tcp", ConnectTcp());
  Say("signal_parent", SignalParent());
  Say("run_shell", RunShell());
  Say("allocate_huge", AllocateHuge());
  std::fflush(report);
  Say("exec_shell", ExecShellInPlace());  // only reached when refused
  std::fclose(report);
  return 0;
}
