// The program itself, started as a user's desktop would start it, ended by
// the signals a session sends.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <ostream>
#include <signal.h>

#include "TestFiles.h"
#include "WaitFor.h"

namespace ulvenar::test {
namespace {

struct SignalCase {
  const char* name;
  int number;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ProgramEnd : public ::testing::TestWithParam<SignalCase> {};

// Starts `program` with its own temporary folder, waits for its private
// folder, sends the signal and expects a clean end with the folder gone.
// When `ready` is given, the signal waits for that line on the program's output.
void ExpectCleanEndOnSignal(const QString& program, const QStringList& arguments, int signal,
                            const QByteArray& ready = {}) {
  TempDir tmp;
  const QDir tmpDir(QString::fromStdString(tmp.Path()));
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), tmpDir.path());
  environment.insert(QStringLiteral("ULVENAR_SCENE_DIR"), tmpDir.filePath(QStringLiteral("scene")));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  ASSERT_TRUE(process.waitForStarted());

  const auto privateFolders = [&] {
    return tmpDir.entryList({QStringLiteral("ulvenar-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  };
  // The handlers are in place before the window (and with it the folder) is made.
  ASSERT_TRUE(WaitFor([&] { return privateFolders().size() == 1; })) << "no private folder was made";
  if (!ready.isEmpty()) {
    QByteArray output;
    ASSERT_TRUE(WaitFor([&] {
      output += process.readAllStandardOutput();
      return output.contains(ready);
    })) << "the program never said " << ready.toStdString();
  }

  ::kill(static_cast<pid_t>(process.processId()), signal);
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_TRUE(privateFolders().isEmpty());
}

TEST_P(ProgramEnd, ATerminationSignalRemovesThePrivateTemporaryFolder) {
  ExpectCleanEndOnSignal(QStringLiteral(ULVENAR_BIN_DIR "/ulvenar"), {}, GetParam().number);
}

// A busy window refuses to close, but a termination signal is no close request.
TEST(ProgramEndWhileBusy, ATerminationSignalStillEndsTheProgram) {
  ExpectCleanEndOnSignal(QStringLiteral(ULVENAR_BIN_DIR "/ulvenar-screenshot-scene"), {QStringLiteral("busy")}, SIGTERM,
                         "busy\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar::test
