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

TEST_P(ProgramEnd, ATerminationSignalRemovesThePrivateTemporaryFolder) {
  TempDir tmp;
  const QDir tmpDir(QString::fromStdString(tmp.Path()));
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), tmpDir.path());
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(ULVENAR_BIN_DIR "/ulvenar"), {});
  ASSERT_TRUE(program.waitForStarted());

  const auto privateFolders = [&] {
    return tmpDir.entryList({QStringLiteral("ulvenar-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  };
  // The handlers are in place before the window (and with it the folder) is made.
  ASSERT_TRUE(WaitFor([&] { return privateFolders().size() == 1; })) << "the program made no private folder";

  ::kill(static_cast<pid_t>(program.processId()), GetParam().number);
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_TRUE(privateFolders().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar::test
