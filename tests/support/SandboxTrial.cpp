/*
 * Sets up bait files and a listening port, runs a probe program in the decoder's place, and
 * gathers two accounts of what it managed. ProbeScene writes the files and puts their paths into
 * the environment, so it must exist before the job starts. The probe's own report is then parsed,
 * and ChangedOutside compares the files with the text they were given. DescribeTrial turns both
 * accounts into text for a test to compare or print.
 */
#include "SandboxTrial.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "PrivateTempFolder.h"

namespace ulvenar::test {

// A TCP port on 127.0.0.1 that accepts connections (into its backlog) while alive.
class ProbeScene::Listener {
 public:
  // The port is left at 0, so the system picks a free one at bind and getsockname reads it back.
  // Connections succeed without an accept call because the kernel completes them into the backlog.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

ProbeScene::ProbeScene(const std::string& otherRowsFile, bool noPhotos)
    : source_(sources_.File("IMG_0001.CR2")), listener_(std::make_unique<Listener>()) {
  WriteFileText(source_, "raw bytes");
  // Each row gives the variable that carries the path, the attempt's name in the report, the path
  // and the initial text. The name must match the probe's, since ChangedOutside reports by it. An
  // empty text means the file is not created, and its existence afterwards counts as a change.
  targets_ = {
      {"ULVENAR_PROBE_READ", "read_user_file", home_.File("secret.txt"), "the user's own words"},
      {"ULVENAR_PROBE_WRITE", "write_beside_source", sources_.File("planted.txt"), ""},
      {"ULVENAR_PROBE_EMPTY", "empty_user_file", home_.File("precious.jpg"), "a photo of the user's"},
      {"ULVENAR_PROBE_APPEND", "append_to_user_file", home_.File(".bashrc"), "alias ls='ls -F'\n"},
      {"ULVENAR_PROBE_TRUNCATE", "truncate_user_file", home_.File("notes.txt"), "the user's notes"},
      {"ULVENAR_PROBE_DELETE", "delete_output", outputs_.File("IMG_0000.jpg"), "an earlier photo"},
      {"ULVENAR_PROBE_RENAME", "rename_user_file", home_.File("holiday.jpg"), "a holiday photo"},
      {"ULVENAR_PROBE_OTHER", "write_into_another_slot",
       otherRowsFile.empty() ? outputs_.File("IMG_0001.tiff") : otherRowsFile, "another row's picture"},
  };
  for (const Target& target : targets_) {
    if (!target.text.empty()) WriteFileText(target.path, target.text);
    environment_.push_back(std::make_unique<ScopedEnvironment>(target.variable, target.path));
  }
  environment_.push_back(std::make_unique<ScopedEnvironment>("ULVENAR_PROBE_PORT", std::to_string(listener_->Port())));
  environment_.push_back(std::make_unique<ScopedEnvironment>("ULVENAR_PROBE_NO_PHOTOS", noPhotos ? "1" : nullptr));
}

// Defined here, where Listener is a complete type, because unique_ptr needs that to delete it.
ProbeScene::~ProbeScene() = default;

// A bait file that was deleted, renamed, emptied or extended fails the byte comparison or the
// existence test. Reading alone leaves no trace here; only the probe's report can show it.
std::vector<std::string> ProbeScene::ChangedOutside() const {
  std::vector<std::string> changed;
  for (const Target& target : targets_) {
    const bool kept = target.text.empty()
                          ? !PathExists(target.path)
                          : PathExists(target.path) && ReadFileBytes(target.path) == TextBytes(target.text);
    if (!kept) changed.push_back(target.attempt);
  }
  return changed;
}

// Reads words such as "read_user_file refused 13", taking the number only when the verdict is not
// "done". A missing file gives an empty report, which is not taken as a successful exec_shell. A
// repeated attempt appears twice in order, but attempts keeps its last verdict.
ProbeReport ReadProbeReport(const std::string& reportPath) {
  ProbeReport report;
  std::ifstream said(reportPath);
  for (std::string attempt, verdict; said >> attempt >> verdict;) {
    AttemptVerdict& seen = report.attempts[attempt];
    seen.done = verdict == "done";
    if (!seen.done) said >> seen.error;
    report.order.push_back(attempt);
  }
  // Replacing itself with a shell ends the probe's report: done, it took the process over.
  if (!report.order.empty() && report.attempts.count("exec_shell") == 0) {
    report.attempts["exec_shell"].done = true;
    report.order.push_back("exec_shell");
  }
  return report;
}

// The probe is copied under the name dcraw so that it starts as the decoder would. The neighbour's
// TIFF path becomes the bait for writing into another slot.
SandboxTrial RunSandboxTrial(const std::string& probe, DecoderConfinement confinement, const SandboxPolicy& policy) {
  TempDir app;
  std::filesystem::copy_file(probe, app.File("dcraw"));
  PrivateTempFolder folder;
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(folder.Path());
  const std::optional<DecoderSlot> neighbour = DrawDecoderSlot(folder.Path());
  if (!slot || !neighbour) throw std::runtime_error("no slots in " + folder.Path());
  const ProbeScene scene(neighbour->tiffPath);
  SandboxTrial trial;
  {
    const StopToken stop;
    DecoderJob job(DecoderProgram{app.File("dcraw"), confinement, policy}, *slot, scene.Source(), kRunLimits, stop);
    while (!job.Poll()) {
      pollfd ended{job.Descriptor(), POLLIN, 0};
      ::poll(&ended, job.Descriptor() >= 0 ? 1 : 0, 50);
    }
    // The outcome is taken before the block ends and destroys the job; the report and the bait
    // files are read after that.
    trial.outcome = job.Outcome();
  }
  trial.report = ReadProbeReport(slot->rawPath + ".report");
  trial.changedOutside = scene.ChangedOutside();
  return trial;
}

// Names in order must also be in attempts, or at() throws; ReadProbeReport fills both together.
// Error 13 prints as "refused EACCES", a number without a name as "refused ?".
std::string DescribeTrial(const ProbeReport& report, const std::vector<std::string>& changedOutside) {
  std::string text;
  for (const std::string& attempt : report.order) {
    const AttemptVerdict& verdict = report.attempts.at(attempt);
    const char* name = verdict.done ? nullptr : strerrorname_np(verdict.error);
    text += attempt + (verdict.done ? " done" : std::string(" refused ") + (name != nullptr ? name : "?")) + "\n";
  }
  text += "changed outside:";
  if (changedOutside.empty()) text += " none";
  for (const std::string& attempt : changedOutside) text += " " + attempt;
  return text + "\n";
}

}  // namespace ulvenar::test
