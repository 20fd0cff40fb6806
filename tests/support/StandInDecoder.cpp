/*
 * Builds the shell scripts that a run starts as its decoder and reads back what they leave. The
 * body functions only return text; WriteStandInDecoder wraps and pads it, makes the file
 * executable and reads the signature last, because the digest covers the finished file.
 * StandInRunOptions then carries that signature into the run. Scripts that record process ids
 * rename a finished file into place, so a reader that polls for the name finds a whole record. The
 * process checks read /proc, so they need Linux.
 */
#include "StandInDecoder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TestFiles.h"

namespace ulvenar::test {
namespace {

constexpr std::size_t kPaddedSize = 4096;

// Single quotes keep every byte literal in sh; a quote itself is closed,
// escaped and reopened.
std::string ShellQuote(const std::string& text) {
  // For example, it's becomes 'it'\''s', which sh joins back into one word.
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The shortest suffix from a dot is cut, so /a/b.c/IMG.raw gives /a/b.c/IMG.tiff. Bodies that use
// $tiff must start with this line.
const char* const kTiffOfInput = "tiff=\"${2%.*}.tiff\"\n";
// The sed pattern is greedy and drops everything up to the last ") ". From "12 (sh) S 7 12 ..." it
// leaves "S 7 12 ...", whose third field is the process group.
const char* const kOwnGroup = "group=$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f3)\n";

struct ProcessStat {
  char state = '?';
  pid_t group = -1;
};

// Returns false when the process has gone or its line cannot be parsed. From "41 (a b) S 7 41 ..."
// it takes state S and group 41; the parent 7 is read only to step over it.
bool ReadProcessStat(pid_t pid, ProcessStat& stat) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name in parentheses may hold spaces; the fields follow the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  pid_t parent = 0;
  fields >> stat.state >> parent >> stat.group;
  return static_cast<bool>(fields);
}

}  // namespace

RunOptions StandInRunOptions(const DecoderSignature& signature, std::chrono::milliseconds wait, int slotCount) {
  RunOptions options;
  options.signature = signature;
  options.confinement = DecoderConfinement::Unconfined;
  options.limits.decoderWait = wait;
  options.slotCount = slotCount;
  return options;
}

DecoderSignature SignatureOfFile(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  if (bytes.size() < 2048) throw std::runtime_error(path + " is shorter than 2048 bytes");
  // The positions count from byte 1024, the start of the second kilobyte, so the length check
  // above covers positions up to 1023. The digest is taken over the whole file.
  DecoderSignature signature{BundledDecoderSignature().positions, {}, Sha256Of(bytes.data(), bytes.size())};
  for (std::size_t i = 0; i < signature.positions.size(); ++i)
    signature.values[i] = bytes[1024 + signature.positions[i]];
  return signature;
}

DecoderSignature WriteStandInDecoder(const std::string& folder, const std::string& body) {
  // The exit line passes on the status of the body's last command and ends the script before the
  // padding. It also means that a body's last command is not the script's last.
  std::string script = "#!/bin/sh\n" + body + "\nexit $?\n";
  // Varied padding, so the signature bytes are not all one value.
  for (int line = 0; script.size() < kPaddedSize; ++line) {
    char text[64];
    std::snprintf(text, sizeof text, "# padding %04d %08X\n", line, static_cast<unsigned>(line) * 2654435761u);
    script += text;
  }
  const std::string path = folder + "/dcraw";
  WriteFileText(path, script);
  if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " executable");
  PlaceWriterBeside(folder);
  return SignatureOfFile(path);
}

void PlaceWriterBeside(const std::string& folder) {
  const std::string link = folder + "/ulvenar-writer";
  // PathExists does not follow links, so an existing link counts even if its target is missing,
  // and a second call for the same folder does nothing.
  if (PathExists(link)) return;
  if (::symlink(ULVENAR_BIN_DIR "/ulvenar-writer", link.c_str()) != 0)
    throw std::runtime_error("cannot put the writer program in " + folder);
}

std::string CrashingDecoder() { return "kill -SEGV $$\n"; }

std::string HangingDecoder(const std::string& recordFile, const std::string& tiffSource) {
  // The record is in place before the TIFF is copied, so its presence does not mean that the TIFF
  // is there yet.
  std::string body = std::string(kTiffOfInput) + kOwnGroup + "echo \"$$ $group\" > " +
                     ShellQuote(recordFile + ".part") + " && mv " + ShellQuote(recordFile + ".part") + " " +
                     ShellQuote(recordFile) + "\n";
  if (!tiffSource.empty()) body += "cat " + ShellQuote(tiffSource) + " > \"$tiff\"\n";
  return body + "sleep 600\n";
}

std::string DecoderLeavingBackgroundChild(const std::string& recordFile, const std::string& tiffSource) {
  // The child must start before the echo, which needs its id from $!. A non-interactive sh starts
  // it in the script's own process group, so RunningProcessesInGroupAfter can find it by the
  // recorded group after the script has ended.
  return std::string(kTiffOfInput) + kOwnGroup + "sleep 600 &\n" + "echo \"$$ $! $group\" > " +
         ShellQuote(recordFile + ".part") + " && mv " + ShellQuote(recordFile + ".part") + " " +
         ShellQuote(recordFile) + "\ncat " + ShellQuote(tiffSource) + " > \"$tiff\"\nexit 0\n";
}

std::string EmptyTiffDecoder() { return std::string(kTiffOfInput) + ": > \"$tiff\"\nexit 0\n"; }

std::string SilentDecoder() { return "exit 0\n"; }

std::string CopyingDecoder(const std::string& tiffSource, int exitStatus) {
  // A status of 3 gives "exit 3", while -9 gives "kill -9 $$".
  const std::string end =
      exitStatus < 0 ? "kill -" + std::to_string(-exitStatus) + " $$\n" : "exit " + std::to_string(exitStatus) + "\n";
  return std::string(kTiffOfInput) + "cat " + ShellQuote(tiffSource) + " > \"$tiff\"\n" + end;
}

std::string RecordingDecoder(const std::string& argumentsFile, const std::string& contextFile) {
  // "$@" leaves out $0, so it is named separately. An argument cannot contain a NUL byte, which
  // makes the recorded boundaries unambiguous even for arguments with spaces or newlines. In the
  // readlink line below, $$ still means the script itself inside $(...), not the subshell whose
  // output is a pipe.
  return "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > " + ShellQuote(argumentsFile) + "\n" +
         // Read before any redirection of the script's own descriptors.
         "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
         "printf '%s\\ncwd=%s\\nprobe=%s\\n' \"$streams\" \"$(pwd)\" \"$ULVENAR_STAND_IN_PROBE\" > " +
         ShellQuote(contextFile) + "\nexit 0\n";
}

std::vector<std::string> ReadRecordedArguments(const std::string& argumentsFile) {
  const auto bytes = ReadFileBytes(argumentsFile);
  std::vector<std::string> arguments;
  std::string current;
  // A NUL ends an argument even when nothing precedes it, so the bytes "ab", NUL, NUL, "c", NUL
  // give "ab", "" and "c".
  for (const auto byte : bytes) {
    if (byte == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(byte);
    }
  }
  if (!current.empty()) throw std::runtime_error("unterminated argument in " + argumentsFile);
  return arguments;
}

std::vector<pid_t> ReadRecordedIds(const std::string& recordFile) {
  std::ifstream in(recordFile);
  std::vector<pid_t> ids;
  // Stops at the first text that is not a number; a file that cannot be opened gives an empty
  // list.
  for (pid_t id = 0; in >> id;) ids.push_back(id);
  return ids;
}

std::vector<pid_t> AwaitRecordedIds(const std::string& recordFile, std::chrono::milliseconds patience) {
  // The steady clock keeps the bound right if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!PathExists(recordFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ReadRecordedIds(recordFile);
}

bool ProcessIsRunning(pid_t pid) {
  ProcessStat stat;
  return ReadProcessStat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

std::vector<pid_t> RunningProcessesInGroupAfter(pid_t group, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Each pass collects the list afresh, so processes that ended since the last pass drop out and
    // newly forked members of the group are seen.
    std::vector<pid_t> running;
    if (DIR* proc = opendir("/proc")) {
      while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" are not wholly numeric and are skipped.
        if (*end != '\0' || pid <= 0) continue;
        ProcessStat stat;
        // A process may end between the directory listing and this read; the read then fails and
        // the process counts as ended.
        if (ReadProcessStat(static_cast<pid_t>(pid), stat) && stat.group == group && stat.state != 'Z' &&
            stat.state != 'X')
          running.push_back(static_cast<pid_t>(pid));
      }
      closedir(proc);
    }
    // Checked after a full pass, so even a patience of zero looks once.
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace ulvenar::test
