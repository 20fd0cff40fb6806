// The windowless runner, ulvenar-run, ends as the window does: a termination
// signal mid-batch stops the run, its decoders are killed and reaped, its
// private folder goes and no partial output stays. A decoder that is not the
// bundled one is refused before it is run at all, the self-check included.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"

extern char** environ;

namespace ulvenar {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

const std::string kRunner = std::string(ULVENAR_BIN_DIR) + "/ulvenar-run";

// Starts `arguments` with its standard output and error into `output`.
pid_t Start(const Names& arguments, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

std::string Text(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

// Empty once the process has ended: a decoder listed a moment ago may be gone.
std::string CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class RunnerSignalTest : public ::testing::TestWithParam<SignalCase> {};

// Signalled once a decoder of its is at work on the real raw file (half a
// second each), with more rows waiting.
TEST_P(RunnerSignalTest, StopsMidBatchAndLeavesNothingBehind) {
  TempDir work;
  const std::string out = work.File("out");
  std::filesystem::create_directories(out);
  Names arguments = {kRunner, "--format", "png", "--slots", "2", out};
  for (int row = 1; row <= 8; ++row) {
    const std::string raw = work.File("IMG_000" + std::to_string(row) + ".CRW");
    std::filesystem::copy_file(ULVENAR_REAL_RAW, raw);
    arguments.push_back(raw);
  }
  const pid_t runner = Start(arguments, work.File("said.txt"));
  ASSERT_GT(runner, 0);

  // Every decoder seen; the signal goes once one of them works on a row's copy
  // ("...temp.cr2"), not on the self-check's raw file.
  std::vector<pid_t> decoders;
  for (bool onARow = false; !onARow;) {
    for (const test::ChildProcess& child : test::ChildProcessesOf(runner)) {
      if (child.state == 'Z' || std::filesystem::path(child.exe).filename() != "dcraw") continue;
      if (std::find(decoders.begin(), decoders.end(), child.pid) == decoders.end()) decoders.push_back(child.pid);
      onARow = onARow || CommandLineOf(child.pid).find("temp.cr2") != std::string::npos;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, WNOHANG), 0) << "it ended before a row's decoder was seen:\n"
                                                      << Text(work.File("said.txt"));
    if (!onARow) ::usleep(2'000);
  }
  ASSERT_EQ(::kill(runner, GetParam().signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);

  const std::string said = Text(work.File("said.txt"));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by its signal, unhandled:\n" << said;
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_EQ(said.find("Successfully convert"), std::string::npos) << said;
  for (const pid_t decoder : decoders) EXPECT_FALSE(test::ProcessIsRunning(decoder)) << "decoder " << decoder;
  EXPECT_EQ(test::PrivateFoldersOf(runner), Names{});
  for (const std::string& name : test::ListFolder(out)) {
    EXPECT_NE(name.front(), '.') << name;
    EXPECT_EQ(name.substr(0, 7), "IMG_000") << name;
  }
  EXPECT_LT(test::ListFolder(out).size(), 8u) << "the whole batch was converted: the signal came too late";
}

INSTANTIATE_TEST_SUITE_P(Signals, RunnerSignalTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that is not the one the program was built with is never run:
// it would write down that it ran.
TEST(RunnerDecoderCheckTest, RefusesAChangedDecoderWithoutRunningIt) {
  TempDir work, appDir;
  const std::string ran = work.File("ran");
  test::WriteStandInDecoder(appDir.Path(), "echo ran >> '" + ran + "'\nexit 1\n");
  const std::string raw = work.File("IMG_0001.CRW");
  std::filesystem::copy_file(ULVENAR_REAL_RAW, raw);
  const pid_t runner = Start({kRunner, "--decoder-dir", appDir.Path() + "/", work.Path(), raw}, work.File("said.txt"));
  ASSERT_GT(runner, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  const std::string said = Text(work.File("said.txt"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
  EXPECT_NE(said.find("Error, please re-install software."), std::string::npos) << said;
  EXPECT_FALSE(test::PathExists(ran)) << "the changed decoder was run";
  EXPECT_EQ(test::ListFolder(work.Path()), (Names{"IMG_0001.CRW", "said.txt"}));
}

}  // namespace
}  // namespace ulvenar
