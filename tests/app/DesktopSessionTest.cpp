// What the desktop around the window hears of a run: the taskbar entry's
// progress, the hold on suspend and the sign at the end of a long run. The
// real window converts with stand-in decoders; the desktop's services are
// stood in for on the test's private buses (DesktopTestMain.cpp), and what
// they were told is read back from the stand-in's record.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "DesktopServices.h"
#include "FormFixture.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"
#include "WaitFor.h"

namespace ulvenar::test {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Bounds only a hung test meets.
constexpr int kPatienceMs = 60000;

// A decoder body: `before`, then the picture copied to the TIFF it should write.
std::string Decoder(const std::string& tiffSource, const std::string& before = "") {
  return "tiff=\"${2%.*}.tiff\"\n" + before + "cat '" + tiffSource + "' > \"$tiff\"\n";
}
// Each row's raw file holds "raw N", so that the decoder can tell the rows apart.
std::string FailOnFirstRow() { return "if grep -q 'raw 1' \"$2\"; then exit 1; fi\n"; }
// A little longer than the wait that earns a sign.
std::string OutlastTheWait() { return "sleep " + std::to_string(kLongRun.count() + 1) + "\n"; }
std::string WaitForFile(const std::string& path) {
  return "n=0; while [ ! -e '" + path + "' ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n+1)); done\n";
}

// Rows IMG_0001.CR2... in a folder, a folder "out" for their outputs and a
// stand-in decoder beside a folder that plays the program's.
struct Batch {
  Batch(int rows, const std::function<std::string(const std::string& tiff)>& decoder) {
    WriteRgbTiff(tiff, RgbImage::RedOnBlue(9, 7));
    std::filesystem::create_directory(dir.File("out"));
    for (int row = 0; row < rows; ++row) {
      raws.push_back(dir.File("IMG_000" + std::to_string(row + 1) + ".CR2"));
      WriteFileText(raws.back(), "raw " + std::to_string(row + 1));
    }
    signature = WriteStandInDecoder(appDir.Path(), decoder(tiff));
  }
  std::string Output(int row) const { return dir.File("out/IMG_000" + std::to_string(row + 1) + ".jpg"); }
  std::vector<std::string> Summary() const {
    return {"message Information Ok: Successfully convert " + std::to_string(raws.size()) + " file(s).",
            "file " + Output(static_cast<int>(raws.size()) - 1)};
  }
  std::string FailedToOpen(int row) const {
    return "Failed to open the file \"" + raws[static_cast<std::size_t>(row)] + "\", unknown format or damaged.";
  }

  TempDir dir, appDir;
  std::string tiff = dir.File("decoded.tiff");
  std::vector<std::string> raws;
  DecoderSignature signature;
};

// The real window with the batch listed, its decoder the batch's stand-in.
struct BatchWindow {
  explicit BatchWindow(const Batch& batch)
      : fixture(kDesignDpi, RunSetup{batch.appDir.Path() + "/", StandInRunOptions(batch.signature)}),
        form(*fixture.form) {
    form.show();
    for (const std::string& raw : batch.raws) form.AddSourceFile(Q(raw));
    form.FolderEdit->setText(Q(batch.dir.File("out")));
  }
  FormFixture fixture;
  TConvertForm& form;
};

// The descriptors of this process that lead to `target` ("pipe:[123]").
int OwnDescriptorsTo(const std::string& target) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string() == target) ++count;
  }
  return count;
}

TEST(DesktopProgress, AThreeRowRunShowsEachRowsShareAndHoldsSuspendFromBeforeTheFirstRowToAfterTheLast) {
  DesktopServices services("portal,notifications", "at-once");
  Batch batch(3, [](const std::string& tiff) { return Decoder(tiff); });
  BatchWindow window(batch);
  window.form.ConvertButton->click();

  EXPECT_EQ(window.fixture.platform.calls, batch.Summary());
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(PathExists(batch.Output(row))) << row;
  ASSERT_TRUE(services.AwaitLine(PortalClose(1)));
  services.Sync();
  // Busy: shown at 0 and suspend held; each row's turn; idle: hidden and released.
  EXPECT_EQ(services.Lines(), (std::vector<std::string>{LauncherProgress(0), PortalInhibit(), PortalAnswered(1),
                                                        LauncherProgress(0), LauncherProgress(1.0 / 3),
                                                        LauncherProgress(2.0 / 3), LauncherHidden(), PortalClose(1)}));
}

// Every way a run ends before its last row still lets go of the desktop.
struct EarlyEndCase {
  const char* name;
  std::string atTheSecondRow;  // what its decoder does there
  std::function<void(const Batch&, BatchWindow&)> arrange;
  std::function<std::vector<std::string>(const Batch&)> calls;
};
void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class DesktopAtAnEarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(DesktopAtAnEarlyEnd, TheHoldIsReleasedAndTheProgressHidden) {
  DesktopServices services("portal,notifications", "at-once");
  const std::string atTheSecondRow = GetParam().atTheSecondRow;
  Batch batch(3, [&](const std::string& tiff) {
    return Decoder(tiff, "if grep -q 'raw 2' \"$2\"; then " + atTheSecondRow + "; fi\n");
  });
  BatchWindow window(batch);
  GetParam().arrange(batch, window);
  window.form.ConvertButton->click();

  EXPECT_EQ(window.fixture.platform.calls, GetParam().calls(batch));
  EXPECT_TRUE(window.form.ConvertButton->isEnabled());
  ASSERT_TRUE(services.AwaitLine(PortalClose(1)));
  services.Sync();
  EXPECT_EQ(services.Lines(),
            (std::vector<std::string>{LauncherProgress(0), PortalInhibit(), PortalAnswered(1), LauncherProgress(0),
                                      LauncherProgress(1.0 / 3), LauncherHidden(), PortalClose(1)}));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DesktopAtAnEarlyEnd,
    ::testing::Values(EarlyEndCase{"DecoderFailsAtTheSecondRow", "exit 1", [](const Batch&, BatchWindow&) {},
                                   [](const Batch& batch) {
                                     return std::vector<std::string>{"message Error Ok: " + batch.FailedToOpen(1)};
                                   }},
                      // The exception leaves the run from inside its loop and reaches the window's boundary.
                      EarlyEndCase{"WindowThrows", "exit 1",
                                   [](const Batch&, BatchWindow& window) {
                                     window.fixture.platform.whileMessage = [] {
                                       throw std::runtime_error("the window broke");
                                     };
                                   },
                                   [](const Batch& batch) {
                                     return std::vector<std::string>{"message Error Ok: " + batch.FailedToOpen(1),
                                                                     "message Error Ok: the window broke"};
                                   }},
                      // As a termination signal stops it: at the second row's turn, its decoder killed.
                      EarlyEndCase{"RunStopped", "exec sleep 600",
                                   [](const Batch&, BatchWindow& window) {
                                     auto* ticker = new QTimer(&window.form);
                                     QObject::connect(ticker, &QTimer::timeout, &window.form, [&window, ticker] {
                                       if (!window.form.LogLabel->text().contains(QStringLiteral("IMG_0002"))) return;
                                       ticker->stop();
                                       window.fixture.stop.Request();
                                     });
                                     ticker->start(0);
                                   },
                                   [](const Batch&) { return std::vector<std::string>{}; }}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) { return std::string(info.param.name); });

// Without a portal that holds suspend, logind's inhibitor does: its
// descriptor is in the program while the run lasts and closed at its end.
struct FallbackCase {
  const char* name;
  const char* owns;
  std::vector<std::string> portalLines;
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class SuspendHeldByLogind : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SuspendHeldByLogind, ItsDescriptorIsHeldThroughTheRunAndClosedAtItsEnd) {
  DesktopServices services(GetParam().owns, "at-once");
  TempDir handshake;
  const std::string release = handshake.File("release");
  // The row's decoder waits until the hold was seen in the program.
  Batch batch(1, [&](const std::string& tiff) { return Decoder(tiff, WaitForFile(release)); });
  BatchWindow window(batch);
  std::string pipe;
  bool heldWhileBusy = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, &window.form, [&] {
    if (PathExists(release)) return;
    const std::vector<std::string> answered = services.LinesStartingWith("login1 answered ");
    if (answered.empty()) return;
    pipe = answered[0].substr(std::string("login1 answered ").size());
    if (OwnDescriptorsTo(pipe) == 0) return;  // the answer is still on its way
    heldWhileBusy = !window.form.ConvertButton->isEnabled();
    WriteFileText(release, "");
  });
  ticker.start(10);
  window.form.ConvertButton->click();
  ticker.stop();

  EXPECT_EQ(window.fixture.platform.calls, batch.Summary());
  EXPECT_TRUE(heldWhileBusy) << "the program never held logind's descriptor while it converted";
  ASSERT_TRUE(services.AwaitLine("login1 closed"));
  EXPECT_EQ(OwnDescriptorsTo(pipe), 0);
  services.Sync();
  EXPECT_EQ(services.LinesStartingWith("login1 "),
            (std::vector<std::string>{Login1Inhibit(), "login1 answered " + pipe, "login1 closed"}));
  EXPECT_EQ(services.LinesStartingWith("portal "), GetParam().portalLines);
  EXPECT_EQ(services.LinesStartingWith("launcher "),
            (std::vector<std::string>{LauncherProgress(0), LauncherProgress(0), LauncherHidden()}));
  EXPECT_EQ(services.LinesStartingWith("unexpected "), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Portals, SuspendHeldByLogind,
    ::testing::Values(FallbackCase{"NoPortal", "login1", {}},
                      FallbackCase{"PortalWithoutInhibit", "portal-without-inhibit,login1", {PortalInhibit()}}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// A service that is missing, silent or slow changes nothing of the run.
struct UnansweredCase {
  const char* name;
  const char* owns;
  const char* answer;
  std::vector<std::string> record;
  // A line the row's decoder waits for ("" for none): logind is asked only
  // once the portal said no, which a run of one quick row may outlast.
  std::string decodesAfter;
};
void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.name; }

// logind's line for the hold it handed out, the pipe unnamed: each hold's is another.
const std::string kLogin1Answered = "login1 answered";
bool IsLogind(const std::string& line) { return line.rfind("login1 ", 0) == 0; }

// The lines of logind's bus or of the session bus: the two buses share no
// order. logind's handed-out hold reads as kLogin1Answered.
std::vector<std::string> OnBus(const std::vector<std::string>& lines, bool logind) {
  std::vector<std::string> onBus;
  for (const std::string& line : lines)
    if (IsLogind(line) == logind) onBus.push_back(line.rfind(kLogin1Answered + " ", 0) == 0 ? kLogin1Answered : line);
  return onBus;
}

class DesktopThatDoesNotAnswer : public ::testing::TestWithParam<UnansweredCase> {};

TEST_P(DesktopThatDoesNotAnswer, TheRunConvertsAsBeforeAndALateHoldIsReleasedAtOnce) {
  DesktopServices services(GetParam().owns, GetParam().answer);
  TempDir handshake;
  const std::string release = handshake.File("release");
  const std::string awaited = GetParam().decodesAfter;
  Batch batch(1, [&](const std::string& tiff) { return Decoder(tiff, awaited.empty() ? "" : WaitForFile(release)); });
  BatchWindow window(batch);
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, &window.form, [&] {
    if (!PathExists(release) && !services.LinesStartingWith(awaited).empty()) WriteFileText(release, "");
  });
  if (!awaited.empty()) ticker.start(10);
  window.form.ConvertButton->click();  // returns only when the run is over
  ticker.stop();

  EXPECT_EQ(window.fixture.platform.calls, batch.Summary());
  EXPECT_TRUE(PathExists(batch.Output(0)));
  EXPECT_TRUE(window.form.ConvertButton->isEnabled());
  // The window stays open and idle: only the late answer's own release can end a hold now.
  ASSERT_TRUE(services.AwaitLine(GetParam().record.back()));
  services.Sync();
  const std::vector<std::string> lines = services.Lines();
  EXPECT_EQ(OnBus(lines, false), OnBus(GetParam().record, false));
  EXPECT_EQ(OnBus(lines, true), OnBus(GetParam().record, true));
}

INSTANTIATE_TEST_SUITE_P(
    Services, DesktopThatDoesNotAnswer,
    ::testing::Values(
        UnansweredCase{
            "NothingOnTheBus", "none", "at-once", {LauncherProgress(0), LauncherProgress(0), LauncherHidden()}, ""},
        UnansweredCase{"NeverAnswers",
                       "portal,notifications",
                       "never",
                       {LauncherProgress(0), PortalInhibit(), LauncherProgress(0), LauncherHidden()},
                       ""},
        // The stand-in answers once it has seen the progress hidden.
        UnansweredCase{"AnswersAfterTheRun",
                       "portal,notifications",
                       "after-run",
                       {LauncherProgress(0), PortalInhibit(), LauncherProgress(0), LauncherHidden(), PortalAnswered(1),
                        PortalClose(1)},
                       ""},
        // Without a portal: logind's descriptor, come too late, is closed as it comes.
        UnansweredCase{"LogindAnswersAfterTheRun",
                       "login1",
                       "after-run",
                       {LauncherProgress(0), Login1Inhibit(), LauncherProgress(0), LauncherHidden(), kLogin1Answered,
                        "login1 closed"},
                       Login1Inhibit()}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return std::string(info.param.name); });

// The end of a run that outlasted kLongRun, with the window inactive, calls
// the user: the taskbar entry asks for attention and the message goes out as
// a notification too.
enum class Focus { Window, Elsewhere };
struct SignCase {
  const char* name;
  Focus focus;
  bool longRun;
  bool fails;
  bool sign;
};
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class SignAtTheEnd : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignAtTheEnd, ComesOnlyAfterALongRunWhileTheWindowIsInactive) {
  const SignCase& c = GetParam();
  DesktopServices services("portal,notifications", "at-once");
  Batch batch(1, [&](const std::string& tiff) {
    return Decoder(tiff, (c.longRun ? OutlastTheWait() : "") + (c.fails ? FailOnFirstRow() : ""));
  });
  BatchWindow window(batch);
  QWidget elsewhere;
  elsewhere.setWindowTitle(QStringLiteral("another program's window"));
  elsewhere.show();
  QWidget* const active = c.focus == Focus::Window ? static_cast<QWidget*>(&window.form) : &elsewhere;
  active->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == active; }));
  window.form.ConvertButton->click();
  EXPECT_EQ(QApplication::activeWindow(), active) << "the focus moved during the run";

  const std::string message = c.fails ? "message Error Ok: " + batch.FailedToOpen(0) : batch.Summary()[0];
  std::vector<std::string> calls = c.fails ? std::vector<std::string>{message} : batch.Summary();
  if (c.sign) calls.insert(calls.begin(), "attention");
  EXPECT_EQ(window.fixture.platform.calls, calls);
  services.Sync();
  const std::string text = message.substr(message.find(": ") + 2);
  EXPECT_EQ(services.LinesStartingWith("notify "),
            c.sign ? std::vector<std::string>{Notification(text)} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, SignAtTheEnd,
                         ::testing::Values(SignCase{"LongRunWhileElsewhere", Focus::Elsewhere, true, false, true},
                                           SignCase{"LongRunFailingWhileElsewhere", Focus::Elsewhere, true, true, true},
                                           SignCase{"LongRunWatched", Focus::Window, true, false, false},
                                           SignCase{"ShortRunWhileElsewhere", Focus::Elsewhere, false, false, false}),
                         [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

// The sign belongs to the run's own Convert command: the window's later
// messages, while it is still inactive, call nobody.
struct LaterMessageCase {
  const char* name;
  std::function<void(BatchWindow&)> act;  // once the long run is over
  std::vector<std::string> calls;         // what the act adds to the platform's calls
};
void PrintTo(const LaterMessageCase& c, std::ostream* os) { *os << c.name; }

class AfterASignedRun : public ::testing::TestWithParam<LaterMessageCase> {};

TEST_P(AfterASignedRun, TheWindowsNextMessageAsksForNoAttentionAndSendsNoNotification) {
  DesktopServices services("portal,notifications", "at-once");
  Batch batch(1, [](const std::string& tiff) { return Decoder(tiff, OutlastTheWait()); });
  BatchWindow window(batch);
  QWidget elsewhere;
  elsewhere.setWindowTitle(QStringLiteral("another program's window"));
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &elsewhere; }));
  window.form.ConvertButton->click();
  std::vector<std::string> calls = batch.Summary();
  calls.insert(calls.begin(), "attention");
  ASSERT_EQ(window.fixture.platform.calls, calls) << "the run's own end was not signed";
  ASSERT_EQ(QApplication::activeWindow(), &elsewhere) << "the focus moved during the run";

  GetParam().act(window);
  calls.insert(calls.end(), GetParam().calls.begin(), GetParam().calls.end());
  EXPECT_EQ(window.fixture.platform.calls, calls);
  EXPECT_EQ(QApplication::activeWindow(), &elsewhere) << "the focus moved at the later message";
  services.Sync();
  const std::string summary = batch.Summary()[0];
  EXPECT_EQ(services.LinesStartingWith("notify "),
            std::vector<std::string>{Notification(summary.substr(summary.find(": ") + 2))});
}

INSTANTIATE_TEST_SUITE_P(Messages, AfterASignedRun,
                         ::testing::Values(
                             // The next Convert's own message, said before it is busy.
                             LaterMessageCase{"ConvertWithTheFolderBoxEmptied",
                                              [](BatchWindow& window) {
                                                window.form.FolderEdit->clear();
                                                window.form.ConvertButton->click();
                                              },
                                              {"message Information Ok: Please input a output folder."}},
                             // Not Convert's at all: another handler's error.
                             LaterMessageCase{"AddFails",
                                              [](BatchWindow& window) {
                                                window.fixture.platform.whileOpenDialog = [] {
                                                  throw std::runtime_error("the dialog broke");
                                                };
                                                window.form.AddButton->click();
                                              },
                                              {"open-dialog", "message Error Ok: the dialog broke"}}),
                         [](const ::testing::TestParamInfo<LaterMessageCase>& info) {
                           return std::string(info.param.name);
                         });

// The program itself, as the screenshot scene runs it (three raw files
// converted to JPEG through the real window and message boxes), copied
// beside a stand-in decoder, which it takes as it is (ULVENAR_SCENE_FREE_DECODER).
class SceneProgram {
 public:
  SceneProgram(const std::function<std::string(const std::string& scene)>& decoder,
               const std::function<void(QProcessEnvironment&)>& environment) {
    const std::string program = appDir_.File("ulvenar-screenshot-scene");
    std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-screenshot-scene", program);
    if (::chmod(program.c_str(), 0755) != 0) throw std::runtime_error("cannot make the scene program executable");
    WriteStandInDecoder(appDir_.Path(), decoder(scene_.Path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), Q(tmp_.Path()));
    env.insert(QStringLiteral("ULVENAR_SCENE_DIR"), Q(scene_.Path()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A shell script, run free and taken as it is.
    env.insert(QStringLiteral("ULVENAR_SCENE_FREE_DECODER"), QStringLiteral("1"));
    environment(env);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(Q(program), {QStringLiteral("convert")});
    if (!process_.waitForStarted()) throw std::runtime_error("the scene program did not start");
  }
  ~SceneProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(kPatienceMs);
  }
  SceneProgram(const SceneProgram&) = delete;
  SceneProgram& operator=(const SceneProgram&) = delete;

  // Waits until the program said `line`; false when it did not within the bound.
  bool AwaitSaid(const QByteArray& line) {
    return WaitFor(
        [&] {
          said_ += process_.readAllStandardOutput();
          return said_.contains(line + '\n');
        },
        kPatienceMs);
  }
  QByteArray Said() { return said_ += process_.readAllStandardOutput(); }
  // Sends `signal` and waits for the program to end; true when it ended by itself with status 0.
  bool EndsCleanlyOn(int signal) {
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    return process_.waitForFinished(kPatienceMs) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
  }
  std::string SceneFile(const std::string& name) const { return scene_.File(name); }

 private:
  TempDir tmp_, appDir_, scene_;
  QProcess process_;
  QByteArray said_;
};

TEST(DesktopAtProgramEnd, ATerminationSignalMidRunReleasesTheHoldAndHidesTheProgress) {
  DesktopServices services("portal,notifications", "at-once");
  TempDir work;
  const std::string decoded = work.File("decoded.tiff");
  WriteRgbTiff(decoded, RgbImage::RedOnBlue(29, 23));
  // The first row decodes at once, every later row's decoder hangs until killed.
  SceneProgram program(
      [&](const std::string& scene) {
        return "tiff=\"${2%.*}.tiff\"\nif cmp -s \"$2\" '" + scene + "/IMG_0001.CR2'; then\n  cat '" + decoded +
               "' > \"$tiff\"; exit 0\nfi\nexec sleep 600\n";
      },
      [](QProcessEnvironment&) {});
  // The second row's turn: the first row's output is in place.
  ASSERT_TRUE(services.AwaitLine(LauncherProgress(1.0 / 3))) << "the run never reached its second row";

  EXPECT_TRUE(program.EndsCleanlyOn(SIGTERM));
  ASSERT_TRUE(services.AwaitLine(PortalClose(1)));
  EXPECT_EQ(services.Lines(),
            (std::vector<std::string>{LauncherProgress(0), PortalInhibit(), PortalAnswered(1), LauncherProgress(0),
                                      LauncherProgress(1.0 / 3), LauncherHidden(), PortalClose(1)}));
  EXPECT_EQ(program.Said(), QByteArray()) << "no message may follow the signal";
}

// Without any session bus the program converts exactly as it did before it
// spoke to the desktop.
struct NoBusCase {
  const char* name;
  std::function<void(QProcessEnvironment&, const std::string& emptyFolder)> environment;
};
void PrintTo(const NoBusCase& c, std::ostream* os) { *os << c.name; }

class WithoutASessionBus : public ::testing::TestWithParam<NoBusCase> {};

TEST_P(WithoutASessionBus, TheProgramConvertsAsBefore) {
  TempDir work, empty;
  const std::string decoded = work.File("decoded.tiff");
  WriteRgbTiff(decoded, RgbImage::RedOnBlue(29, 23));
  SceneProgram program([&](const std::string&) { return Decoder(decoded); },
                       [&](QProcessEnvironment& env) {
                         // No system bus either: a bus that is not there is never asked.
                         env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                                    Q("unix:path=" + empty.File("no-system-bus")));
                         GetParam().environment(env, empty.Path());
                       });
  // The summary's box stays open over the window: the opening comes only once it is answered.
  ASSERT_TRUE(program.AwaitSaid("message Successfully convert 3 file(s).")) << program.Said().toStdString();
  for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"})
    EXPECT_TRUE(PathExists(program.SceneFile(name))) << name;
  EXPECT_TRUE(program.EndsCleanlyOn(SIGTERM));
  EXPECT_EQ(program.Said(), QByteArray("message Successfully convert 3 file(s).\n"));
}

INSTANTIATE_TEST_SUITE_P(Buses, WithoutASessionBus,
                         ::testing::Values(NoBusCase{"AddressUnset",
                                                     [](QProcessEnvironment& env, const std::string& emptyFolder) {
                                                       env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
                                                       env.remove(QStringLiteral("DISPLAY"));
                                                       // Where the bus would otherwise be looked for.
                                                       env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Q(emptyFolder));
                                                     }},
                                           NoBusCase{"AddressUnreachable",
                                                     [](QProcessEnvironment& env, const std::string& emptyFolder) {
                                                       env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                                                  Q("unix:path=" + emptyFolder + "/no-session-bus"));
                                                     }}),
                         [](const ::testing::TestParamInfo<NoBusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar::test
