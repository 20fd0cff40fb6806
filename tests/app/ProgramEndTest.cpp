// The program itself, started as a user's desktop would start it, ended by
// the signals a session sends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <ostream>

#include <filesystem>
#include <iostream>

#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"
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
    })) << "the program never said "
        << ready.toStdString();
  }

  ::kill(static_cast<pid_t>(process.processId()), signal);
  ASSERT_TRUE(process.waitForFinished(60000));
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

// A whole run through the real window, its decoder slow on the second of
// three rows: the signal must stop the run there and end the program at once.
// The window program is copied beside a stand-in decoder, which it takes as
// it is (ULVENAR_SCENE_FREE_DECODER).
class ProgramEndMidRun : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ProgramEndMidRun, KillsTheDecoderStartsNoLaterRowAndShowsNoSummary) {
  TempDir tmp, appDir, scene, work;
  const std::string program = appDir.File("ulvenar-screenshot-scene");
  std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-screenshot-scene", program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const std::string decoded = work.File("decoded.tiff");
  WriteRgbTiff(decoded, RgbImage::RedOnBlue(29, 23));
  const std::string record = work.File("decoder");
  // The first row's raw file decodes at once, every other row's hangs: told
  // apart by content, since two rows' decoders start at the same moment.
  WriteStandInDecoder(appDir.Path(),
                      "tiff=\"${2%.*}.tiff\"\n"
                      "if cmp -s \"$2\" '" +
                          scene.File("IMG_0001.CR2") +
                          "'; then\n"
                          "  cat '" +
                          decoded +
                          "' > \"$tiff\"; exit 0\n"
                          "fi\n"
                          "echo $$ > '" +
                          record + ".part' && mv '" + record + ".part' '" + record + "'\nexec sleep 600\n");

  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmp.Path()));
  environment.insert(QStringLiteral("ULVENAR_SCENE_DIR"), QString::fromStdString(scene.Path()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // A shell script, run free and taken as it is.
  environment.insert(QStringLiteral("ULVENAR_SCENE_FREE_DECODER"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QString::fromStdString(program), {QStringLiteral("convert")});
  ASSERT_TRUE(process.waitForStarted());
  std::vector<pid_t> decoder;
  // The second row's decoder may start ahead of the first row's output: wait for both.
  ASSERT_TRUE(WaitFor(
      [&] { return (decoder = ReadRecordedIds(record)).size() == 1 && PathExists(scene.File("IMG_0001.jpg")); }, 60000))
      << "the first row's output or the second row's decoder never came";

  ::kill(static_cast<pid_t>(process.processId()), GetParam().number);
  QElapsedTimer sinceSignal;
  sinceSignal.start();
  ASSERT_TRUE(process.waitForFinished(60000)) << "the program went on after the signal";
  const qint64 endedAfter = sinceSignal.elapsed();
  RecordProperty("milliseconds_from_signal_to_end", static_cast<int>(endedAfter));
  std::cout << "ended " << endedAfter << " ms after the signal\n";

  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_EQ(RunningProcessesInGroupAfter(decoder[0], std::chrono::seconds(30)), std::vector<pid_t>{})
      << "the decoder outlived the program";
  std::vector<std::string> privateFolders;
  for (const auto& name : ListFolder(tmp.Path()))
    if (name.rfind("ulvenar-", 0) == 0) privateFolders.push_back(name);
  EXPECT_EQ(privateFolders, std::vector<std::string>{}) << "the private folder stayed";
  EXPECT_EQ(ListFolder(scene.Path()),
            (std::vector<std::string>{"IMG_0001.CR2", "IMG_0001.jpg", "IMG_0002.CR2", "IMG_0003.CRW"}));
  const QString said = QString::fromLocal8Bit(process.readAllStandardOutput());
  EXPECT_EQ(said, QString()) << "no message and no opening may follow the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndMidRun,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar::test
