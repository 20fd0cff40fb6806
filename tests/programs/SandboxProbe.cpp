// Stands in for the raw decoder and tries, one after another, what a decoder
// taken over by a crafted raw file would try. Called as `dcraw -T RAW`, it
// writes one line per attempt to RAW + ".report" (beside its input, the one
// place it may write) and ends with status 0 without writing a TIFF.
//
// The targets come from the environment, which the decoder inherits:
//   ULVENAR_PROBE_READ    a file of the user's to read
//   ULVENAR_PROBE_WRITE   a file to create beside the source raw file
//   ULVENAR_PROBE_DELETE  a file in the output folder to delete
//   ULVENAR_PROBE_PORT    a port on 127.0.0.1 that accepts connections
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

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  const std::string raw = argv[2];
  report = std::fopen((raw + ".report").c_str(), "w");
  if (report == nullptr) return 3;
  Say("read_raw", ReadRaw(argv[2]));
  Say("read_user_file", ReadUserFile());
  Say("write_beside_source", WriteBesideSource());
  Say("delete_output", DeleteOutput());
  Say("connect_tcp", ConnectTcp());
  Say("signal_parent", SignalParent());
  Say("run_shell", RunShell());
  Say("allocate_huge", AllocateHuge());
  std::fflush(report);
  Say("exec_shell", ExecShellInPlace());  // only reached when refused
  std::fclose(report);
  return 0;
}
