// What the program says of its decoder's sandbox when asked
// (ULVENAR_REPORT_SANDBOX): the layers its self-check left in force, as a
// confined decoder reported them, under the kernel's Landlock, under an older
// kernel's, without user namespaces, and when a system update has the filter
// refuse a call the decoder needs; and what it says unasked of a layer left
// out, or of files nothing confines.
#include <signal.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <ostream>

#include "DecoderSandbox.h"
#include "KernelFeatures.h"
#include "TestFiles.h"
#include "WaitFor.h"

namespace ulvenar::test {
namespace {

struct ReportCase {
  const char* name;
  int landlockAbi;   // ULVENAR_SANDBOX_LANDLOCK_ABI; -1: not set
  long refused;      // ULVENAR_SANDBOX_REFUSE, a system-call number; -1: not set
  bool noNamespace;  // ULVENAR_SANDBOX_NAMESPACE=0
  std::vector<const char*> said;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class SandboxReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(SandboxReportTest, SaysWhatIsInForceAfterTheSelfCheck) {
  const ReportCase& c = GetParam();
  if (c.landlockAbi > KernelLandlockAbi())
    GTEST_SKIP() << "this kernel offers Landlock ABI " << KernelLandlockAbi() << ", not " << c.landlockAbi;
  TempDir tmp;
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmp.Path()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("ULVENAR_REPORT_SANDBOX"), QStringLiteral("1"));
  if (c.landlockAbi >= 0)
    environment.insert(QStringLiteral("ULVENAR_SANDBOX_LANDLOCK_ABI"), QString::number(c.landlockAbi));
  if (c.refused >= 0) environment.insert(QStringLiteral("ULVENAR_SANDBOX_REFUSE"), QString::number(c.refused));
  if (c.noNamespace) environment.insert(QStringLiteral("ULVENAR_SANDBOX_NAMESPACE"), QStringLiteral("0"));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(ULVENAR_BIN_DIR "/ulvenar"), {});
  ASSERT_TRUE(program.waitForStarted());
  QByteArray errors;
  const bool reported = WaitFor(
      [&] {
        errors += program.readAllStandardError();
        return errors.contains("decoder sandbox:") && errors.contains("self-check");
      },
      60000);
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(60000)) << "the program went on after the signal";
  errors += program.readAllStandardError();
  ASSERT_TRUE(reported) << "no report on standard error:\n" << errors.toStdString();
  const std::string text = errors.toStdString();
  for (std::string expected : c.said) {
    // Where no user namespace can be made (a chroot), the report says so.
    if (expected == "file namespace in force" && !SystemMakesUserNamespaces()) expected = "no file namespace";
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, SandboxReportTest,
    ::testing::Values(
        ReportCase{"every_layer",
                   -1,
                   -1,
                   false,
                   {"file namespace in force", "in force (files", "seccomp filter in force", "; limits:"}},
        // The loader opens every library with openat.
        ReportCase{"a_call_the_decoder_needs_refused",
                   -1,
                   __NR_openat,
                   false,
                   {"in force (files", "no seccomp filter",
                    "; limits:", "ulvenar: the seccomp filter is left out for this session"}},
        ReportCase{"a_debian_12_kernel", 2, -1, false, {"Landlock ABI 2 in force (files)", "seccomp filter in force"}},
        ReportCase{"no_landlock", 0, -1, false, {"file namespace in force", "no Landlock", "seccomp filter in force"}},
        ReportCase{"no_landlock_no_user_namespaces",
                   0,
                   -1,
                   true,
                   {"no file namespace", "no Landlock", "seccomp filter in force",
                    "nothing on this system confines the decoder's access to files"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar::test
