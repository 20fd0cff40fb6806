// What a copy that cannot be made reports: the source's failing call, a
// source that is no regular file, or the output file's failing step. Each
// leaves the target as it was and no temporary file beside it.
#include "FileCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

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

// The bytes are copied in the kernel where it can, and read and written where
// it cannot (between two kinds of file system): the copy is the same either way.
TEST(FileCopyTest, CopiesWithinAndAcrossFileSystemsByteForByte) {
  test::TempDir here;
  std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  std::vector<std::string> sources = {here.File("source")};
  // A file in memory (tmpfs) next to one on the disk, where this machine has one.
  struct stat memory {};
  const std::string inMemory = "/dev/shm/ulvenar-copy-test-" + std::to_string(getpid());
  if (stat("/dev/shm", &memory) == 0 && S_ISDIR(memory.st_mode)) sources.push_back(inMemory);
  for (const std::string& source : sources) {
    test::WriteFileBytes(source, bytes);
    const std::string target = here.File("copy");
    EXPECT_EQ(CopyFileReplacing(source, target), WriteResult::Written()) << source;
    EXPECT_EQ(test::ReadFileBytes(target), bytes) << source;
  }
  std::remove(inMemory.c_str());
}

}  // namespace
}  // namespace ulvenar
