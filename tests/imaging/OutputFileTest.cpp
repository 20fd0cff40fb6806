#include "OutputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "BmpWriter.h"
#include "ChildProcessRunner.h"
#include "FailingSystemCall.h"
#include "TestFiles.h"
#include "TiffFixtures.h"
#include "TiffTranscode.h"

namespace ulvenar {
namespace {

using test::ListFolder;
using test::PermissionBits;
using test::ReadFileBytes;
using test::ScopedUmask;
using test::TempDir;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool WriteThrough(const std::string& target, const std::string& text, Durability durability) {
  OutputFile out;
  return out.Open(target, durability) && out.Write(text.data(), text.size()) && out.Commit();
}

TEST(OutputFileTest, CommitReplacesTheTargetWithTheWrittenBytes) {
  TempDir dir;
  test::WriteFileText(dir.File("out.bin"), "old");
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bin")));
  ASSERT_TRUE(out.Write("new ", 4));
  ASSERT_TRUE(out.Write("bytes", 5));
  ASSERT_TRUE(out.Commit());
  const auto bytes = ReadFileBytes(dir.File("out.bin"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new bytes");
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFileTest, AbandonedFileLeavesTargetAndFolderAsTheyWere) {
  TempDir dir;
  test::WriteFileText(dir.File("out.bin"), "old");
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(dir.File("out.bin")));
    ASSERT_TRUE(out.Write("partial", 7));
  }
  const auto bytes = ReadFileBytes(dir.File("out.bin"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFileTest, FullDiskFailsCommitAndLeavesNoPartialFile) {
  TempDir dir;
  test::WriteFileText(dir.File("out.bin"), "old");
  const std::vector<char> block(3 << 20, 'x');
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bin")));
  {
    test::ScopedFileSizeLimit limit(1 << 20);
    out.Write(block.data(), block.size());
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(out.FailureReason(), test::FileSizeLimitWriteFailure());
  }
  const auto bytes = ReadFileBytes(dir.File("out.bin"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFileTest, MissingFolderCannotBeOpened) {
  TempDir dir;
  OutputFile out;
  EXPECT_FALSE(out.Open(dir.File("missing/out.bin")));
  const std::string reason = "open: " + std::string(std::strerror(ENOENT));
  EXPECT_EQ(out.FailureReason(), reason);
  EXPECT_FALSE(out.Commit());
  // The reason is still the one the open gave.
  EXPECT_EQ(out.FailureReason(), reason);
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{});
}

// Root writes through any mode bits: there the refusal a folder of mode 0500
// gives everyone else comes from a filter that answers every creating open,
// an unnamed file's too, with EACCES, in a child process.
TEST(OutputFileTest, UnwritableFolderCannotBeOpened) {
  TempDir dir;
  const std::string locked = dir.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  const test::ChildReport child = test::RunInChild([&](const test::ReportToParent& report) {
    if (geteuid() == 0) {
      std::string why = test::FailSystemCallWith(SYS_openat, EACCES, test::ArgumentCondition{2, O_CREAT, O_CREAT});
      if (why.empty()) why = test::RefuseUnnamedFiles(EACCES);
      if (!why.empty()) {
        report("stopped", why);
        _exit(3);
      }
    }
    OutputFile out;
    report("opened", out.Open(locked + "/out.bin") ? "yes" : "no");
    report("open reason", out.FailureReason());
    report("committed", out.Commit() ? "yes" : "no");
    report("commit reason", out.FailureReason());
  });
  ASSERT_TRUE(child.EndedNormally()) << child.HowItEnded();
  const std::string refused = "open: " + std::string(std::strerror(EACCES));
  EXPECT_EQ(child.Value("opened"), "no");
  EXPECT_EQ(child.Value("open reason"), refused);
  EXPECT_EQ(child.Value("committed"), "no");
  EXPECT_EQ(child.Value("commit reason"), refused);
  EXPECT_EQ(ListFolder(locked), std::vector<std::string>{});
}

TEST(OutputFileTest, TargetThatIsAFolderIsNotReplaced) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("out.bin").c_str(), 0700), 0);
  test::WriteFileText(dir.File("out.bin/inside"), "kept");
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bin")));
  ASSERT_TRUE(out.Write("x", 1));
  EXPECT_EQ(out.FailureReason(), "");
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(out.FailureReason(), "rename: " + std::string(std::strerror(EISDIR)));
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
  EXPECT_TRUE(test::PathExists(dir.File("out.bin/inside")));
}

// ---------------------------------------------------------------------------
// Permissions: a replaced file keeps its own, a new file gets the umask's.

struct KeptModeCase {
  const char* name;
  mode_t mode;
  Durability durability;
};

void PrintTo(const KeptModeCase& c, std::ostream* os) { *os << c.name; }

class OutputFileModeTest : public testing::TestWithParam<KeptModeCase> {};

TEST_P(OutputFileModeTest, ReplacedOutputKeepsItsPermissionBits) {
  TempDir dir;
  const std::string target = dir.File("photo.jpg");
  test::WriteFileText(target, "old");
  ASSERT_EQ(chmod(target.c_str(), GetParam().mode), 0);
  ASSERT_TRUE(WriteThrough(target, "new", GetParam().durability));
  EXPECT_EQ(Text(ReadFileBytes(target)), "new");
  EXPECT_EQ(PermissionBits(target), GetParam().mode);
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"photo.jpg"});
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputFileModeTest,
                         testing::Values(KeptModeCase{"Private0600", 0600, Durability::Durable},
                                         KeptModeCase{"Shared0644", 0644, Durability::Durable},
                                         KeptModeCase{"GroupOnly0640", 0640, Durability::Durable},
                                         KeptModeCase{"ReadOnly0444", 0444, Durability::Durable},
                                         // Execute bits: a script or a program someone kept under an output's name.
                                         KeptModeCase{"Executable0755", 0755, Durability::Durable},
                                         KeptModeCase{"GroupExecutable0750", 0750, Durability::Durable},
                                         KeptModeCase{"OwnerExecutable0700Scratch", 0700, Durability::Scratch},
                                         KeptModeCase{"Private0600Scratch", 0600, Durability::Scratch}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFileTest, NewOutputGetsWhatTheUmaskLeavesOf0666) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{002}}) {
    TempDir dir;
    const std::string target = dir.File("photo.png");
    {
      ScopedUmask scoped(mask);
      ASSERT_TRUE(WriteThrough(target, "new", Durability::Durable));
    }
    EXPECT_EQ(PermissionBits(target), 0666 & ~mask) << "umask " << std::oct << mask;
  }
}

// A symbolic link in the target's place is replaced, not followed: the file it
// points to and that file's permissions are not the output's.
TEST(OutputFileTest, LinkInTheTargetsPlaceIsReplacedAndItsFileKept) {
  TempDir dir;
  test::WriteFileText(dir.File("elsewhere.jpg"), "someone else's");
  ASSERT_EQ(chmod(dir.File("elsewhere.jpg").c_str(), 0600), 0);
  ASSERT_EQ(symlink("elsewhere.jpg", dir.File("photo.jpg").c_str()), 0);
  ScopedUmask scoped(022);
  ASSERT_TRUE(WriteThrough(dir.File("photo.jpg"), "new", Durability::Durable));
  struct stat info = {};
  ASSERT_EQ(lstat(dir.File("photo.jpg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Text(ReadFileBytes(dir.File("elsewhere.jpg"))), "someone else's");
}

// ---------------------------------------------------------------------------
// File systems that keep no modes or cannot sync a folder. The call's answer
// is injected in a child process (a seccomp filter, FailingSystemCall.h): only
// the folder is synced with fsync, the file's data with fdatasync.

struct RefusedCallCase {
  const char* name;
  long syscallNumber;
  int error;
  bool committed;       // what Commit() must answer
  const char* step;     // the step FailureReason() names with the error; nullptr: it stays empty
  const char* content;  // the target's afterwards
  mode_t mode;          // the target's afterwards; the old file was 0600, the umask is 022
};

void PrintTo(const RefusedCallCase& c, std::ostream* os) { *os << c.name; }

class OutputFileRefusedCallTest : public testing::TestWithParam<RefusedCallCase> {};

TEST_P(OutputFileRefusedCallTest, GoesOnOnlyWhereTheFileSystemCannotDoIt) {
  const RefusedCallCase& c = GetParam();
  TempDir dir;
  const std::string target = dir.File("photo.jpg");
  test::WriteFileText(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);

  const test::ChildReport child = test::RunInChild([&](const test::ReportToParent& report) {
    umask(022);
    if (const std::string why = test::FailSystemCallWith(c.syscallNumber, c.error); !why.empty()) {
      report("stopped", why);
      _exit(3);
    }
    OutputFile out;
    const bool committed = out.Open(target) && out.Write("new", 3) && out.Commit();
    report("committed", committed ? "yes" : "no");
    report("reason", out.FailureReason());
  });

  ASSERT_TRUE(child.EndedNormally()) << child.HowItEnded();
  EXPECT_EQ(child.Value("committed"), c.committed ? "yes" : "no");
  EXPECT_EQ(child.Value("reason"), c.step == nullptr ? "" : std::string(c.step) + ": " + std::strerror(c.error));
  EXPECT_EQ(Text(ReadFileBytes(target)), c.content);
  EXPECT_EQ(PermissionBits(target), c.mode);
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"photo.jpg"});
}

INSTANTIATE_TEST_SUITE_P(Calls, OutputFileRefusedCallTest,
                         testing::Values(
                             // The mode the file system gives: what the umask leaves of 0666.
                             RefusedCallCase{"fchmod_EPERM", SYS_fchmod, EPERM, true, nullptr, "new", 0644},
                             RefusedCallCase{"fchmod_ENOSYS", SYS_fchmod, ENOSYS, true, nullptr, "new", 0644},
                             RefusedCallCase{"fchmod_EOPNOTSUPP", SYS_fchmod, EOPNOTSUPP, true, nullptr, "new", 0644},
                             RefusedCallCase{"fchmod_ENOTSUP", SYS_fchmod, ENOTSUP, true, nullptr, "new", 0644},
                             // A failing disk is no file system without modes: the old photo stays.
                             RefusedCallCase{"fchmod_EIO", SYS_fchmod, EIO, false, "fchmod", "old", 0600},
                             // The new data may not be on the disk: it never takes the old photo's place.
                             RefusedCallCase{"fdatasync_EIO", SYS_fdatasync, EIO, false, "fdatasync", "old", 0600},
                             RefusedCallCase{"fsync_folder_EINVAL", SYS_fsync, EINVAL, true, nullptr, "new", 0600},
                             RefusedCallCase{"fsync_folder_ENOTSUP", SYS_fsync, ENOTSUP, true, nullptr, "new", 0600},
                             RefusedCallCase{"fsync_folder_EOPNOTSUPP", SYS_fsync, EOPNOTSUPP, true, nullptr, "new",
                                             0600},
                             RefusedCallCase{"fsync_folder_ENOSYS", SYS_fsync, ENOSYS, true, nullptr, "new", 0600},
                             // After the rename the new file is in place, complete and its data
                             // synced: the commit stands, and the failed sync is kept as the reason.
                             RefusedCallCase{"fsync_folder_EIO", SYS_fsync, EIO, true, "fsync folder", "new", 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

// File systems that rename onto no existing file (trixie's fusefat answers
// EEXIST, sshfs EPERM): the earlier file is moved aside, the new one put in
// its place and the earlier one removed, or put back when the new one cannot
// take its place. rename(2) alone is refused in the child: the steps name the
// folder they work in (renameat), so they are let through.
struct RefusedRenameCase {
  const char* name;
  int error;
  bool temporaryGone;  // the temporary file removed before the commit: the step into place fails
  bool committed;
  const char* step;  // the step FailureReason() names, with stepError; nullptr: it stays empty
  int stepError;
  const char* content;
};

void PrintTo(const RefusedRenameCase& c, std::ostream* os) { *os << c.name; }

class OutputFileRefusedRenameTest : public testing::TestWithParam<RefusedRenameCase> {};

TEST_P(OutputFileRefusedRenameTest, ReplacesTheEarlierFileInStepsOrKeepsIt) {
  const RefusedRenameCase& c = GetParam();
  TempDir dir;
  const std::string target = dir.File("photo.jpg");
  test::WriteFileText(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);

  const test::ChildReport child = test::RunInChild([&](const test::ReportToParent& report) {
#ifdef SYS_rename
    std::string why = test::FailSystemCallWith(SYS_rename, c.error);
#else
    std::string why = test::FailSystemCallWith(
        SYS_renameat, c.error, test::ArgumentCondition{0, 0xFFFFFFFFu, static_cast<std::uint32_t>(AT_FDCWD)});
#endif
    // Those file systems make no unnamed files either: the output has its hidden name from the start.
    if (why.empty()) why = test::RefuseUnnamedFiles(EOPNOTSUPP);
    if (!why.empty()) {
      report("stopped", why);
      _exit(3);
    }
    OutputFile out;
    bool committed = out.Open(target) && out.Write("new", 3) && out.Finish();
    if (c.temporaryGone) unlink(out.TemporaryPath().c_str());
    committed = committed && out.Commit();
    report("committed", committed ? "yes" : "no");
    report("reason", out.FailureReason());
  });

  ASSERT_TRUE(child.EndedNormally()) << child.HowItEnded();
  EXPECT_EQ(child.Value("committed"), c.committed ? "yes" : "no");
  EXPECT_EQ(child.Value("reason"), c.step == nullptr ? "" : std::string(c.step) + ": " + std::strerror(c.stepError));
  EXPECT_EQ(Text(ReadFileBytes(target)), c.content);
  EXPECT_EQ(PermissionBits(target), 0640u);
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"photo.jpg"});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OutputFileRefusedRenameTest,
    testing::Values(RefusedRenameCase{"EEXIST_replaced_in_steps", EEXIST, false, true, nullptr, 0, "new"},
                    RefusedRenameCase{"EPERM_replaced_in_steps", EPERM, false, true, nullptr, 0, "new"},
                    // The earlier photo is put back under its name.
                    RefusedRenameCase{"EEXIST_new_file_gone_puts_back", EEXIST, true, false, "rename", ENOENT, "old"},
                    // Not a refusal over an existing file: no steps.
                    RefusedRenameCase{"EXDEV_fails", EXDEV, false, false, "rename", EXDEV, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that may be written but not read (mode 0300) cannot be opened to be
// synced; the output is put in place all the same, unsynced. Root reads any
// folder, so there the folder's open is refused by a filter instead. Every
// fsync fails with EIO: had the folder been synced, the reason would say so.
TEST(OutputFileTest, FolderThatCannotBeReadTakesTheOutputUnsynced) {
  TempDir dir;
  const std::string folder = dir.File("drop");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string target = folder + "/photo.jpg";
  test::WriteFileText(target, "old");
  ASSERT_EQ(chmod(folder.c_str(), 0300), 0);

  const test::ChildReport child = test::RunInChild([&](const test::ReportToParent& report) {
    std::string why;
    if (geteuid() == 0)
      why = test::FailSystemCallWith(SYS_openat, EACCES, test::ArgumentCondition{2, O_DIRECTORY | O_PATH, O_DIRECTORY});
    if (why.empty()) why = test::FailSystemCallWith(SYS_fsync, EIO);
    if (!why.empty()) {
      report("stopped", why);
      _exit(3);
    }
    const int probe = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    report("folder readable", probe >= 0 ? "yes" : std::strerror(errno));
    if (probe >= 0) close(probe);
    OutputFile out;
    report("committed", out.Open(target) && out.Write("new", 3) && out.Commit() ? "yes" : "no");
    report("reason", out.FailureReason());
  });
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);

  ASSERT_TRUE(child.EndedNormally()) << child.HowItEnded();
  ASSERT_EQ(child.Value("folder readable"), std::strerror(EACCES));
  EXPECT_EQ(child.Value("committed"), "yes");
  EXPECT_EQ(child.Value("reason"), "");
  EXPECT_EQ(Text(ReadFileBytes(target)), "new");
  EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"photo.jpg"});
}

// ---------------------------------------------------------------------------
// Durability, seen from outside: the probe program writes one file through
// OutputFile under strace, which records the syncs and renames it makes.

// Runs `argv` (looked up in PATH) with stdout and stderr to `outputFile`;
// the wait status, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv, const std::string& outputFile) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One traced call: its name and the rest of its line (arguments, with the
// paths of descriptors as strace -y shows them, and the result).
struct TracedCall {
  std::string name;
  std::string line;
};

std::vector<TracedCall> ReadTrace(const std::string& logFile) {
  std::vector<TracedCall> calls;
  std::ifstream in(logFile);
  const std::regex call(R"(^\d+\s+(\w+)\((.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, call)) calls.push_back({match[1], match[2]});
  }
  return calls;
}

// The reason strace cannot trace here, or empty when it can.
std::string WhyStraceCannotRun(const std::string& scratchFile) {
  const int status = RunProgram({"strace", "-f", "-o", "/dev/null", "true"}, scratchFile);
  if (status == -1) return "strace cannot be started (is the strace package installed?)";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "strace cannot trace here: " + ReadText(scratchFile);
  return {};
}

struct TraceCase {
  const char* name;
  const char* probeArgument;
  bool syncs;
  bool earlierFile;  // the target holds an earlier file, which the new one replaces
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class OutputFileDurabilityTest : public testing::TestWithParam<TraceCase> {};

// The output's file is an unnamed one here (the tests' temporary folder is
// on a file system that makes them) or a hidden ".part": either way its data
// is synced before the call that puts it under the target's name (a link, or
// the rename over the earlier file), and the folder after that call.
TEST_P(OutputFileDurabilityTest, SyncsTheFileBeforeItTakesItsNameAndTheFolderAfter) {
  const TraceCase& c = GetParam();
  TempDir dir;
  if (const std::string why = WhyStraceCannotRun(dir.File("strace-check.txt")); !why.empty()) GTEST_SKIP() << why;
  const std::string target = dir.File("photo.jpg");
  if (c.earlierFile) test::WriteFileText(target, "old");
  const std::string log = dir.File("trace.log");
  const std::string probe = std::string(ULVENAR_BIN_DIR) + "/ulvenar-write-output-probe";

  // LeakSanitizer cannot work under ptrace; in an uninstrumented build the variable means nothing.
  const int status =
      RunProgram({"strace", "-f", "-y", "-e", "trace=fdatasync,fsync,rename,renameat,renameat2,link,linkat", "-E",
                  "ASAN_OPTIONS=detect_leaks=0", "-o", log, probe, c.probeArgument, target},
                 dir.File("probe-output.txt"));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir.File("probe-output.txt"));
  EXPECT_EQ(Text(ReadFileBytes(target)), "written by the probe\n");

  const std::vector<TracedCall> calls = ReadTrace(log);
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.name);
  // The one call that puts the new file under the target's name.
  const auto naming = [](const TracedCall& call) {
    return (call.name.rfind("rename", 0) == 0 || call.name.rfind("link", 0) == 0) &&
           call.line.find("photo.jpg\"") != std::string::npos;
  };
  const auto namedAt = std::find_if(calls.begin(), calls.end(), naming);
  ASSERT_NE(namedAt, calls.end()) << "the new file never took the target's name:\n" << ReadText(log);
  EXPECT_NE(namedAt->line.find(" = 0"), std::string::npos) << namedAt->line;
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), naming), 1);

  // strace shows the folder as the kernel resolves it.
  const std::string folder = std::filesystem::canonical(dir.Path()).string();
  if (!c.syncs) {
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const TracedCall& call) { return call.name.find("sync") != std::string::npos; }),
              0)
        << "a scratch file was synced:\n"
        << ReadText(log);
    return;
  }
  // The new file's data, through its descriptor in the folder, before it takes the name.
  const auto fileSync = std::find_if(calls.begin(), namedAt, [&folder](const TracedCall& call) {
    return call.name == "fdatasync" && call.line.find("<" + folder + "/") != std::string::npos &&
           call.line.find(" = 0") != std::string::npos;
  });
  EXPECT_NE(fileSync, namedAt) << "no fdatasync of the new file before it took its name:\n" << ReadText(log);
  // The folder, after the rename.
  const auto folderSync = std::find_if(namedAt, calls.end(), [&folder](const TracedCall& call) {
    return call.name == "fsync" && call.line.find("<" + folder + ">") != std::string::npos;
  });
  EXPECT_NE(folderSync, calls.end()) << "no fsync of the folder after the file took its name:\n" << ReadText(log);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputFileDurabilityTest,
                         testing::Values(TraceCase{"Durable_replacing", "durable", true, true},
                                         TraceCase{"Durable_new_name", "durable", true, false},
                                         TraceCase{"Scratch_replacing", "scratch", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The stop flag, raised from a signal handler as the program's termination
// signal raises it, in a child process so that no handler stays installed in
// this test process. The child reports the first check that failed through
// its exit status. An output opened without the flag is not abandoned.

StopFlag signalledStop;

void AbandonOnSignal(int) { signalledStop.Raise(); }

TEST(OutputFileTest, AbandoningStopsEveryOutputAndLeavesNoPartialFile) {
  TempDir dir;
  const std::string earlier = dir.File("photo.jpg");
  test::WriteFileText(earlier, "an earlier photo");
  Bitmap picture = test::MakeBitmap(test::RgbImage::Noise(7, 5, 3));
  const std::map<int, std::string> failures = {
      {10, "Open before abandoning failed"},
      {11, "Write before abandoning failed"},
      {12, "the switch was already thrown"},
      {13, "the signal handler did not throw the switch"},
      {14, "Write after abandoning succeeded"},
      {15, "a large Write after abandoning succeeded"},
      {16, "Commit after abandoning succeeded"},
      {17, "the encoder went on after abandoning"},
      {18, "Commit of the encoder's output succeeded"},
      {19, "Open after abandoning succeeded"},
      {20, "a Write or Commit after abandoning did not say \"abandoned\""},
      {21, "the encoder did not report the sink's failure"},
      {22, "Open after abandoning did not say \"abandoned\""},
      {24, "an output opened without the flag was abandoned too"},
  };

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputFile replacing;
    OutputFile encoded;
    OutputFile unstoppable;
    if (!replacing.Open(earlier, Durability::Durable, &signalledStop) ||
        !encoded.Open(dir.File("picture.bmp"), Durability::Durable, &signalledStop) ||
        !unstoppable.Open(dir.File("kept.txt")))
      _exit(10);
    if (!replacing.Write("half a photo", 12)) _exit(11);
    if (signalledStop.Raised()) _exit(12);
    signal(SIGTERM, AbandonOnSignal);
    raise(SIGTERM);
    if (!signalledStop.Raised()) _exit(13);
    if (replacing.Write("x", 1)) _exit(14);
    if (replacing.FailureReason() != "abandoned") _exit(20);
    const std::vector<char> large(3 << 20, 'x');
    if (replacing.Write(large.data(), large.size())) _exit(15);
    if (replacing.Commit()) _exit(16);
    if (replacing.FailureReason() != "abandoned") _exit(20);
    const WriteResult encoding = EncodeBmp(picture.View(), 24, encoded);
    if (encoding) _exit(17);
    if (encoding != WriteResult::SinkFailed()) _exit(21);
    if (encoded.Commit()) _exit(18);
    if (encoded.FailureReason() != "abandoned") _exit(20);
    OutputFile late;
    if (late.Open(dir.File("late.png"), Durability::Durable, &signalledStop)) _exit(19);
    if (late.FailureReason() != "abandoned") _exit(22);
    if (!unstoppable.Write("kept", 4) || !unstoppable.Commit()) _exit(24);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
  const auto failure = failures.find(WEXITSTATUS(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << (failure != failures.end() ? failure->second : "an unexpected exit status");
  EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"kept.txt", "photo.jpg"}));
  EXPECT_EQ(Text(ReadFileBytes(earlier)), "an earlier photo");
}

}  // namespace
}  // namespace ulvenar
