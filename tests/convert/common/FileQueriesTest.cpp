// QueryFileSize: the one test of a usable file the whole program relies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FileQueries.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::TempDir;

// What the test places under the one name "entry". The two link kinds tell a query that follows
// links from one that measures the link itself.
enum class Entry { Nothing, EmptyFile, FiveByteFile, Folder, LinkToFile, DanglingLink };

// The expected values keep two answers apart: -1 when the path leads to nothing, 0 when something
// is there but holds no bytes to read, as with an empty file or a folder. A check for a size above
// 0 therefore rejects both.
struct SizeCase {
  const char* name;
  Entry entry;
  std::int64_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase; otherwise a failing case is printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class QueryFileSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(QueryFileSizeTest, GivesTheSizeZeroForFoldersAndMinusOneForNothing) {
  TempDir dir;
  const std::string path = dir.File("entry");
  switch (GetParam().entry) {
    case Entry::Nothing: break;
    case Entry::EmptyFile: test::WriteFileText(path, ""); break;
    case Entry::FiveByteFile: test::WriteFileText(path, "12345"); break;
    case Entry::Folder: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
    // A link's own size is the length of the path stored in it, which here is longer than 7
    // characters. Getting 7 shows that the target was measured.
    case Entry::LinkToFile:
      test::WriteFileText(dir.File("target"), "1234567");
      ASSERT_EQ(symlink(dir.File("target").c_str(), path.c_str()), 0);
      break;
    // symlink succeeds although "gone" is never created, so the name exists in the folder while
    // following it fails: -1, not 0.
    case Entry::DanglingLink: ASSERT_EQ(symlink(dir.File("gone").c_str(), path.c_str()), 0); break;
  }
  EXPECT_EQ(QueryFileSize(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryFileSizeTest,
                         ::testing::Values(SizeCase{"missing", Entry::Nothing, -1},
                                           SizeCase{"empty_file", Entry::EmptyFile, 0},
                                           SizeCase{"five_byte_file", Entry::FiveByteFile, 5},
                                           SizeCase{"folder", Entry::Folder, 0},
                                           SizeCase{"link_to_a_file", Entry::LinkToFile, 7},
                                           SizeCase{"dangling_link", Entry::DanglingLink, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The size is 5 * 2^30 + 3 = 5368709123. Cut to 32 bits it would come back as 1073741827, still a
// plausible positive size, so only an exact comparison shows the loss.
TEST(QueryFileSizeLargeTest, FileAbove4GiBGivesItsFull64BitSize) {
  TempDir dir;
  const std::string path = dir.File("big.cr2");
  // Sparse: no data blocks are written, the size alone passes 4 GiB.
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const int truncated = ftruncate(fd, size);
  // Closed before the result is looked at, so the skip below does not leave the descriptor open.
  close(fd);
  if (truncated != 0) GTEST_SKIP() << "this file system refuses a 5 GiB sparse file";
  EXPECT_EQ(QueryFileSize(path), size);
}

TEST(QueryFileSizeLargeTest, EmptyPathIsNothing) { EXPECT_EQ(QueryFileSize(""), -1); }

}  // namespace
}  // namespace ulvenar
