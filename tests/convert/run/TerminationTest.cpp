// A termination signal that arrives while a run is busy: while the decoder
// runs, while a writer writes, while a message box is up, and after the
// program itself was killed. The run must stop where it is: the decoder and
// all it started killed and reaped, the output being written abandoned
// without a trace, no later row started, no summary, nothing opened; an
// output already in place stays.
//
// The signal reaches the run as the program's handler passes it on, through
// the run's stop token. A handler stays installed for the life of the
// process, so each run here happens in a child process of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ChildProcessRunner.h"
#include "ConversionRun.h"
#include "OutputFormats.h"
#include "RecordingHost.h"
#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The token of the run the signal stops, as the program's handler holds its own.
std::atomic<StopToken*> signalledStop{nullptr};

void OnSignal(int) {
  if (StopToken* stop = signalledStop.load()) stop->Request();
}

void StopOnSigterm(StopToken& stop) {
  signalledStop = &stop;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
}

enum class When { DecoderRuns, WriterWrites, MessageIsUp };

// A window that brings the signal at a moment the run has reached: with a
// message box, or while the run waits for row b's decoder or writer, once the
// moment can be seen from outside (`reached`), so no thread is raced.
class SignallingHost : public test::RecordingHost {
 public:
  When when = When::DecoderRuns;
  std::function<bool()> reached;

  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override {
    const MessageAnswer answer = RecordingHost::ShowMessage(kind, buttons, text);
    if (when == When::MessageIsUp) Signal();
    return answer;
  }
  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override {
    if (when != When::MessageIsUp && reached()) Signal();
    RecordingHost::WaitHandlingEvents(descriptors, pause);
  }

 private:
  void Signal() {
    if (!sent_) kill(getpid(), SIGTERM);
    sent_ = true;
  }
  bool sent_ = false;
};

struct StopCase {
  const char* name;
  When when;
  const char* format;  // its short name
  const char* outputOfA;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class TerminationDuringRunTest : public ::testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
    for (const char* folder : {"raw", "out"}) std::filesystem::create_directories(work.File(folder));
    for (const char* name : {"a", "b", "c"}) test::WriteFileText(Raw(name), std::string("raw ") + name);
    test::WriteRgbTiff(work.File("small.tiff"), test::RgbImage::RedOnBlue(7, 5));
  }
  std::string Raw(const std::string& name) const { return work.File("raw/" + name + ".cr2"); }
  std::string Out() const { return work.File("out"); }

  // Row a decodes at once; row b does what the case needs; row c would decode at once.
  std::string StandInBody(When when) {
    std::string rowB;
    switch (when) {
      case When::DecoderRuns: rowB = "echo $$ > '" + work.File("decoder") + "'\nexec sleep 600\n"; break;
      case When::WriterWrites:
        // Large enough that its PNG takes a good while to write: the run
        // surely waits for that writer at least once.
        test::WriteRgbTiff(work.File("large.tiff"), test::RgbImage::Noise(3000, 2000, 5));
        rowB = "cat '" + work.File("large.tiff") + "' > \"$tiff\"\nexit 0\n";
        break;
      case When::MessageIsUp: rowB = "echo 'not a picture' > \"$tiff\"\nexit 0\n"; break;
    }
    return "tiff=\"${2%.*}.tiff\"\n"
           "if [ \"$(cat \"$2\")\" = 'raw b' ]; then\n" +
           rowB + "fi\ncat '" + work.File("small.tiff") + "' > \"$tiff\"\nexit 0\n";
  }

  // The moment the signal is sent, seen from outside the run: row b's
  // decoder running, or row b's output being written after row a's was put in
  // place (one row at a time: nothing of b starts before a's turn is over).
  bool SignalMomentReached(When when) const {
    switch (when) {
      case When::DecoderRuns: return test::ReadRecordedIds(work.File("decoder")).size() == 1;
      case When::WriterWrites: return test::PathExists(Out() + "/a.png") && WriterRuns();
      case When::MessageIsUp: return false;  // the message box brings it
    }
    return false;
  }

  // A writer process of this run's is at work (its output has no name to see
  // where the file system makes unnamed files).
  static bool WriterRuns() {
    for (const test::ChildProcess& child : test::ChildProcessesOf(getpid()))
      if (child.state != 'Z' && std::filesystem::path(child.exe).filename() == "ulvenar-writer") return true;
    return false;
  }

  TempDir work;
  TempDir appDir;
};

TEST_P(TerminationDuringRunTest, StopsWhereItIsAndLeavesOnlyFinishedOutputs) {
  const StopCase& c = GetParam();
  const DecoderSignature signature = test::WriteStandInDecoder(appDir.Path(), StandInBody(c.when));

  const test::ChildReport report = test::RunInChild([&](const test::ReportToParent& send) {
    SignallingHost host;
    StopOnSigterm(host.stop);
    host.rows = {Raw("a"), Raw("b"), Raw("c")};
    host.folderText = Out();
    host.formatIndex = FormatIndexOf(*FormatNamed(c.format));
    host.when = c.when;
    host.reached = [&] { return SignalMomentReached(c.when); };
    {
      ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 60s, 1));
      run.ConvertButtonClick(host.Inputs());
      for (const auto& name : test::NamesInFolder(run.PrivateFolder())) send("left", name);
    }
    for (const auto& call : host.calls) send("call", call);
    send("children", std::to_string(test::ChildProcessesOf(getpid()).size()));
  });

  ASSERT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) << "status " << report.status;
  std::vector<std::string> expected{"folder " + Out(), "busy",
                                    "select 0",        "progress Converting \"a.cr2\"...",
                                    "select 1",        "progress Converting \"b.cr2\"..."};
  if (c.when == When::MessageIsUp)
    expected.push_back("message Error Ok: Failed to create the output file from \"" + Raw("b") + "\".");
  expected.push_back("idle");
  EXPECT_EQ(report.Values("call"), expected) << "row c started, or a summary or an opening followed";
  EXPECT_EQ(report.Values("left"), std::vector<std::string>{});
  EXPECT_EQ(report.Values("children"), std::vector<std::string>{"0"});
  EXPECT_EQ(test::ListFolder(Out()), std::vector<std::string>{c.outputOfA});
  if (c.when == When::DecoderRuns) {
    const auto ids = test::ReadRecordedIds(work.File("decoder"));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_FALSE(test::ProcessIsRunning(ids[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, TerminationDuringRunTest,
                         ::testing::Values(StopCase{"while_the_decoder_runs", When::DecoderRuns, "jpeg", "a.jpg"},
                                           StopCase{"while_a_png_is_written", When::WriterWrites, "png", "a.png"},
                                           StopCase{"while_a_failure_message_is_up", When::MessageIsUp, "jpeg",
                                                    "a.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decoders running ahead of the current row are all killed by the signal.
TEST(TerminationAheadTest, EveryDecoderAheadIsKilledAndNothingIsWritten) {
  TempDir work, appDir;
  const std::string record = work.File("decoders");
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), "echo $$ >> '" + record + "'\nexec sleep 600\n");
  std::vector<std::string> rows;
  for (const char* name : {"a", "b", "c", "d"}) {
    rows.push_back(work.File(std::string(name) + ".cr2"));
    test::WriteFileText(rows.back(), name);
  }
  std::filesystem::create_directories(work.File("out"));

  const test::ChildReport report = test::RunInChild([&](const test::ReportToParent& send) {
    SignallingHost host;
    StopOnSigterm(host.stop);
    host.rows = rows;
    host.folderText = work.File("out");
    host.when = When::DecoderRuns;
    host.reached = [&] { return test::ReadRecordedIds(record).size() == 4; };
    {
      ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 60s, 4));
      run.ConvertButtonClick(host.Inputs());
      for (const auto& name : test::NamesInFolder(run.PrivateFolder())) send("left", name);
    }
    for (const auto& message : host.messages) send("message", message);
    for (const auto& path : host.opened) send("opened", path);
    send("children", std::to_string(test::ChildProcessesOf(getpid()).size()));
  });

  ASSERT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) << "status " << report.status;
  const auto decoders = test::ReadRecordedIds(record);
  ASSERT_EQ(decoders.size(), 4u) << "four rows should have been decoding at once";
  for (const pid_t decoder : decoders) EXPECT_FALSE(test::ProcessIsRunning(decoder)) << decoder;
  EXPECT_EQ(report.Values("message"), std::vector<std::string>{});
  EXPECT_EQ(report.Values("opened"), std::vector<std::string>{});
  EXPECT_EQ(report.Values("left"), std::vector<std::string>{});
  EXPECT_EQ(report.Values("children"), std::vector<std::string>{"0"});
  EXPECT_EQ(test::ListFolder(work.File("out")), std::vector<std::string>{});
}

// A program killed outright runs no clean-up of its own: the kernel must take
// the decoder with it.
TEST(ProgramKilledTest, TheDecoderDiesWithTheProgram) {
  TempDir work, appDir;
  const std::string record = work.File("decoder");
  const DecoderSignature signature =
      test::WriteStandInDecoder(appDir.Path(), "echo $$ > '" + record + "'\nexec sleep 600\n");
  test::WriteFileText(work.File("a.cr2"), "raw a");

  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The private folder a killed program leaves stays inside the test's folder.
    std::filesystem::create_directories(work.File("tmp"));
    setenv("TMPDIR", work.File("tmp").c_str(), 1);
    test::RecordingHost host;
    host.rows = {work.File("a.cr2")};
    host.folderText = work.Path();
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 60s));
    run.ConvertButtonClick(host.Inputs());
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!test::PathExists(record) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::vector<pid_t> ids;
  while (std::chrono::steady_clock::now() < deadline && (ids = test::ReadRecordedIds(record)).empty())
    std::this_thread::sleep_for(5ms);
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  ASSERT_EQ(ids.size(), 1u) << "the decoder never started";
  EXPECT_EQ(test::RunningProcessesInGroupAfter(ids[0], 60s), std::vector<pid_t>{})
      << "the decoder outlived the program";
}

}  // namespace
}  // namespace ulvenar
