// What a copy that cannot be made reports: the source's failing call, a
// source that is no regular file, or the output file's failing step. Each
// leaves the target as it was and no temporary file beside it.
#include "FileCopy.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcessRunner.h"
#include "FailingSystemCall.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

std::string SystemText(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

struct CopyFailureCase {
  const char* name;
  const char* source;  // in the test's folder; "source" is a 5000-byte file
  const char* target;
  std::uint64_t fileSizeLimit;  // 0: none
  WriteResult expected;
};

void PrintTo(const CopyFailureCase& c, std::ostream* os) { *os << c.name; }

class CopyFailureTest : public ::testing::TestWithParam<CopyFailureCase> {};

TEST_P(CopyFailureTest, SaysWhyAndLeavesTheTargetAsItWas) {
  const CopyFailureCase& c = GetParam();
  test::TempDir dir;
  test::WriteFileText(dir.File("source"), std::string(5000, 's'));
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  test::WriteFileText(dir.File("folder/inside"), "kept");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  test::WriteFileText(dir.File("target"), "earlier");
  const auto before = test::ListFolder(dir.Path());
  WriteResult result = WriteResult::Written();
  {
    std::unique_ptr<test::ScopedFileSizeLimit> limit;
    if (c.fileSizeLimit > 0) limit = std::make_unique<test::ScopedFileSizeLimit>(c.fileSizeLimit);
    result = CopyFileReplacing(dir.File(c.source), dir.File(c.target));
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(result, c.expected);
  const auto bytes = test::ReadFileBytes(dir.File("target"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier");
  EXPECT_TRUE(test::PathExists(dir.File("folder/inside")));
  EXPECT_EQ(test::ListFolder(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFailureTest,
                         ::testing::Values(CopyFailureCase{"MissingSource", "missing", "target", 0,
                                                           WriteResult::LoadFailed(SystemText("open", ENOENT))},
                                           CopyFailureCase{"SourceIsAFolder", "folder", "target", 0,
                                                           WriteResult::Refused("the source is not a regular file")},
                                           // Opened without waiting for a writer, then refused.
                                           CopyFailureCase{"SourceIsAFifo", "fifo", "target", 0,
                                                           WriteResult::Refused("the source is not a regular file")},
                                           CopyFailureCase{"MissingTargetFolder", "source", "missing/target", 0,
                                                           WriteResult::SinkFailed(SystemText("open", ENOENT))},
                                           CopyFailureCase{"DiskFull", "source", "target", 1000,
                                                           WriteResult::SinkFailed(test::FileSizeLimitWriteFailure())},
                                           CopyFailureCase{"TargetIsAFolder", "source", "folder", 0,
                                                           WriteResult::SinkFailed(SystemText("rename", EISDIR))}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies `source` over `copy` in `here` from a child whose copy_file_range
// answers `refusal` (0: left alone); the copy's result as text, or why the
// child could not run the copy.
std::string CopyWithTheKernelsCopyRefused(const test::TempDir& here, int refusal) {
  const test::ChildReport report = test::RunInChild([&](const test::ReportToParent& send) {
    if (refusal != 0) {
      if (const std::string why = test::FailSystemCallWith(SYS_copy_file_range, refusal); !why.empty()) {
        send("stopped", why);
        return;
      }
    }
    std::ostringstream result;
    result << CopyFileReplacing(here.File("source"), here.File("copy"));
    send("result", result.str());
  });
  if (!report.EndedNormally()) return "child: " + report.HowItEnded();
  if (!report.Value("stopped").empty()) return "stopped: " + report.Value("stopped");
  return report.Value("result");
}

// The bytes are copied in the kernel where it can, and read and written where
// it cannot (between file systems, or on a kernel or a file system that
// refuses copy_file_range): the copy is the same either way. The refusals are
// made for certain by a filter in a child process, so the fallback surely ran.
struct CopyPathCase {
  const char* name;
  int refusal;  // copy_file_range's errno; 0: the kernel's copy is let be
};

void PrintTo(const CopyPathCase& c, std::ostream* os) { *os << c.name; }

class CopyPathTest : public ::testing::TestWithParam<CopyPathCase> {};

TEST_P(CopyPathTest, CopiesByteForByteWhicheverWayTheBytesGo) {
  test::TempDir here;
  std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  test::WriteFileBytes(here.File("source"), bytes);
  EXPECT_EQ(CopyWithTheKernelsCopyRefused(here, GetParam().refusal), "written");
  EXPECT_EQ(test::ReadFileBytes(here.File("copy")), bytes);
  EXPECT_EQ(test::ListFolder(here.Path()), (std::vector<std::string>{"copy", "source"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, CopyPathTest,
                         ::testing::Values(CopyPathCase{"in_the_kernel", 0}, CopyPathCase{"across_file_systems", EXDEV},
                                           CopyPathCase{"kernel_without_the_call", ENOSYS},
                                           CopyPathCase{"file_system_without_the_call", EOPNOTSUPP},
                                           CopyPathCase{"refused_arguments", EINVAL}),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy_file_range that fails for another reason fails the copy with it.
TEST(CopyRefusalTest, AnyOtherRefusalOfTheKernelsCopyFailsTheCopy) {
  test::TempDir here;
  test::WriteFileText(here.File("source"), "raw bytes");
  test::WriteFileText(here.File("copy"), "an earlier copy");
  std::ostringstream expected;
  expected << WriteResult::SinkFailed(SystemText("write", EIO));
  EXPECT_EQ(CopyWithTheKernelsCopyRefused(here, EIO), expected.str());
  EXPECT_EQ(test::ReadFileBytes(here.File("copy")), test::TextBytes("an earlier copy"));
  EXPECT_EQ(test::ListFolder(here.Path()), (std::vector<std::string>{"copy", "source"}));
}

}  // namespace
}  // namespace ulvenar
