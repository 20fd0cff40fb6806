#include "OutputFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::ListFolder;
using test::ReadFileBytes;
using test::TempDir;

TEST(OutputFileTest, CommitReplacesTheTargetWithTheWrittenBytes) {
  TempDir dir;
  test::WriteFileText(dir.File("out.bin"), "old");
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bin")));
  ASSERT_TRUE(out.Write("new ", 4));
  ASSERT_TRUE(out.Write("bytes", 5));
  ASSERT_TRUE(out.Commit());
  const auto bytes = ReadFileBytes(dir.File("out.bin"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new bytes");
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFileTest, AbandonedFileLeavesTargetAndFolderAsTheyWere) {
  TempDir dir;
  test::WriteFileText(dir.File("out.bin"), "old");
  {
    OutputFile out;
    ASSERT_TRUE(out.Open(dir.File("out.bin")));
    ASSERT_TRUE(out.Write("partial", 7));
  }
  const auto bytes = ReadFileBytes(dir.File("out.bin"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFileTest, FullDiskFailsCommitAndLeavesNoPartialFile) {
  TempDir dir;
  test::WriteFileText(dir.File("out.bin"), "old");
  const std::vector<char> block(3 << 20, 'x');
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bin")));
  {
    test::ScopedFileSizeLimit limit(1 << 20);
    out.Write(block.data(), block.size());
    EXPECT_FALSE(out.Commit());
  }
  const auto bytes = ReadFileBytes(dir.File("out.bin"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFileTest, MissingOrUnwritableFolderCannotBeOpened) {
  TempDir dir;
  OutputFile out;
  EXPECT_FALSE(out.Open(dir.File("missing/out.bin")));
  ASSERT_EQ(mkdir(dir.File("locked").c_str(), 0500), 0);
  if (geteuid() != 0) {  // root writes through any mode bits
    EXPECT_FALSE(out.Open(dir.File("locked/out.bin")));
  }
  EXPECT_FALSE(out.Commit());
}

TEST(OutputFileTest, TargetThatIsAFolderIsNotReplaced) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("out.bin").c_str(), 0700), 0);
  test::WriteFileText(dir.File("out.bin/inside"), "kept");
  OutputFile out;
  ASSERT_TRUE(out.Open(dir.File("out.bin")));
  ASSERT_TRUE(out.Write("x", 1));
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"out.bin"});
  EXPECT_TRUE(test::PathExists(dir.File("out.bin/inside")));
}

}  // namespace
}  // namespace ulvenar
