/*
 * Inspects /proc and the file system to find the child processes, folders and unfinished files of
 * a run, without asking the program itself. Each call takes a fresh snapshot and keeps nothing, so
 * a test should call these once the run is over. Entries that vanish during the process scan are
 * passed over.
 */
#include "RunLeftovers.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestFiles.h"

namespace ulvenar::test {

std::string BundledDecoderFolder() { return std::string(ULVENAR_BIN_DIR) + "/"; }

void PrintTo(const ChildProcess& child, std::ostream* os) {
  *os << child.pid << " " << child.state << " " << (child.exe.empty() ? "?" : child.exe);
}

std::vector<ChildProcess> ChildProcessesOf(pid_t parent) {
  std::vector<ChildProcess> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are wholly a positive number are processes; "self" stops strtol at its first
    // letter and is skipped.
    if (*end != '\0' || pid <= 0) continue;
    const std::string base = "/proc/" + std::string(entry->d_name);
    std::ifstream statFile(base + "/stat");
    std::string line;
    // The process may have ended since its name was read, so a stat file that cannot be read is no
    // error.
    if (!std::getline(statFile, line)) continue;
    // The command name in parentheses may hold spaces; the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    ChildProcess child;
    pid_t itsParent = 0;
    fields >> child.state >> itsParent;
    if (!fields || itsParent != parent) continue;
    child.pid = static_cast<pid_t>(pid);
    char target[4096];
    const ssize_t length = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the length bounds the copy; on failure it is -1 and
    // exe stays empty.
    if (length > 0) child.exe.assign(target, static_cast<std::size_t>(length));
    children.push_back(child);
  }
  closedir(proc);
  return children;
}

std::vector<std::string> NamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& name : ListFolder(folder)) {
    names.push_back(name);
    const std::string path = folder + "/" + name;
    // symlink_status does not follow links, so a link to a folder is named but not entered, and a
    // link to a parent cannot cause endless recursion.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path)))
      for (const auto& inside : NamesInFolder(path)) names.push_back(name + "/" + inside);
  }
  return names;
}

std::vector<std::string> PrivateFoldersOf(pid_t pid) {
  const char* fromEnvironment = std::getenv("TMPDIR");
  const std::string temporary = fromEnvironment != nullptr && *fromEnvironment ? fromEnvironment : "/tmp";
  // The closing dash keeps process 12 from matching the folders of process 123.
  const std::string prefix = "ulvenar-" + std::to_string(pid) + "-";
  std::vector<std::string> found;
  for (const std::string& name : ListFolder(temporary))
    if (name.rfind(prefix, 0) == 0) found.push_back(temporary + "/" + name);
  return found;
}

std::vector<std::string> PartialOutputsBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  // With an error code, a missing folder yields the end iterator and so an empty result, not an
  // exception.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".ulvenar-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      found.push_back(it->path().string());
  }
  return found;
}

}  // namespace ulvenar::test
