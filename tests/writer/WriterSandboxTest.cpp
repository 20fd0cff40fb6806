// The writer program's confinement, tried from inside a child process that
// confines itself as the writer does: with every layer, and with each layer
// alone, it can still read and write the descriptors it holds and start
// threads of its own, and it can neither open a file nor start a program,
// whichever layer stops it; under its filter no socket and no process either.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "ChildProcessRunner.h"
#include "KernelFeatures.h"
#include "TestFiles.h"
#include "WriterSandbox.h"

namespace ulvenar {
namespace {

// Each flag serves twice: it switches a layer on in the child's WriterPolicy, and it is what the
// parent expects the child to report as in force.
struct LayerCase {
  const char* name;
  bool landlock, fileNamespace, filter;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class WriterSandboxTest : public ::testing::TestWithParam<LayerCase> {};

// The child confines itself, then makes one attempt after another and reports each by name; the
// parent, which stays unconfined, judges the reports and looks at the folder itself.
TEST_P(WriterSandboxTest, HoldsItsDescriptorsAndNothingElse) {
  const LayerCase& c = GetParam();
  // A case whose layer the system cannot provide is skipped, since its report would say no where
  // yes is expected.
  if (c.landlock && test::KernelLandlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  if (c.fileNamespace && !test::SystemMakesUserNamespaces())
    GTEST_SKIP() << "this system makes no unprivileged user namespace";
  test::TempDir dir;
  test::WriteFileText(dir.File("tiff"), "the decoder's TIFF");
  // Exists before the child starts, so that a refused open comes from the confinement and not from
  // a missing file.
  test::WriteFileText(dir.File("secret"), "the user's own words");

  const test::ChildReport child = test::RunInChild([&](const test::ReportToParent& report) {
    // Both descriptors are opened ahead of ConfineWriter, as the writer is handed its own;
    // afterwards these opens would be refused.
    const int tiff = ::open(dir.File("tiff").c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(dir.File("output").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    WriterPolicy policy;
    policy.landlockAbiCap = c.landlock ? kNewestLandlockAbi : 0;
    policy.fileNamespace = c.fileNamespace;
    policy.filter = c.filter;
    const WriterConfinement confined = ConfineWriter(policy);
    report("confined", confined.error == 0 ? "yes" : std::strerror(confined.error));
    report("landlock", confined.landlockAbi > 0 ? "yes" : "no");
    report("namespace", confined.namespaceConfined ? "yes" : "no");
    report("filter", confined.filterInstalled ? "yes" : "no");
    // The attempt has just run when this is called, so errno still holds its reason; no other call
    // may come between the two.
    const auto said = [&report](const char* attempt, bool done) {
      report(attempt, done ? "done" : std::string("refused ") + std::strerror(errno));
    };
    char byte = 0;
    said("read_its_tiff", ::read(tiff, &byte, 1) == 1);
    said("write_its_output", ::write(output, "x", 1) == 1);
    bool ran = false;
    // The join comes before ran is read, so the read cannot race with the thread. If no thread can
    // be made, the constructor throws and the report below is not sent.
    std::thread([&ran] { ran = true; }).join();
    said("start_a_thread", ran);
    const int secret = ::open(dir.File("secret").c_str(), O_RDONLY | O_CLOEXEC);
    said("open_a_file", secret >= 0);
    said("create_a_file", ::open(dir.File("planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0);
    said("open_a_socket", ::socket(AF_INET, SOCK_STREAM, 0) >= 0);
    const pid_t forked = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    // With SIGCHLD as its only flag the clone copies the process as fork does; the copy must leave
    // at once, or it would go on to send reports of its own.
    if (forked == 0) ::_exit(0);
    said("start_a_process", forked > 0);
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    said("start_a_program", false);
  });
  ASSERT_TRUE(child.EndedNormally()) << child.HowItEnded();
  EXPECT_EQ(child.Value("confined"), "yes");
  EXPECT_EQ(child.Value("landlock"), c.landlock ? "yes" : "no");
  EXPECT_EQ(child.Value("namespace"), c.fileNamespace ? "yes" : "no");
  EXPECT_EQ(child.Value("filter"), c.filter ? "yes" : "no");
  for (const char* attempt : {"read_its_tiff", "write_its_output", "start_a_thread"})
    EXPECT_EQ(child.Value(attempt), "done") << attempt;
  // Each layer stops files; the network, processes and programs as the layer can.
  EXPECT_NE(child.Value("open_a_file"), "done");
  // Only success is ruled out here, because the errno of a refusal depends on the layer that gives
  // it.
  EXPECT_NE(child.Value("create_a_file"), "done");
  EXPECT_FALSE(test::PathExists(dir.File("planted")));
  EXPECT_NE(child.Value("start_a_program"), "done");
  // A seccomp filter runs at system call entry, ahead of path lookup and Landlock's checks, so
  // EPERM is the reason even when every layer is in force.
  if (c.filter) {
    EXPECT_EQ(child.Value("open_a_socket"), std::string("refused ") + std::strerror(EPERM));
    EXPECT_EQ(child.Value("start_a_process"), std::string("refused ") + std::strerror(EPERM));
    EXPECT_EQ(child.Value("open_a_file"), std::string("refused ") + std::strerror(EPERM));
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, WriterSandboxTest,
                         ::testing::Values(LayerCase{"every_layer", true, true, true},
                                           LayerCase{"landlock_alone", true, false, false},
                                           LayerCase{"file_namespace_alone", false, true, false},
                                           LayerCase{"filter_alone", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
