// Temporary names: the private folder, the placeholders, the derived names,
// and their removal.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <regex>

#include "DecoderStage.h"
#include "FileQueries.h"
#include "Paths.h"
#include "PrivateTempFolder.h"
#include "RecordingHost.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::ListFolder;
using test::PathExists;
using test::RecordingHost;
using test::TempDir;

// Pins down how temporary names are made and removed, from single names up to a whole
// DecoderStage. A drawn number becomes a hexadecimal stem; an empty ".tmp" placeholder claims it
// and stays on disk, while the derived name is only handed back for later code to write to.
// Numbers scripts the draws, so a test can force a collision and count the retries. ScopedTmpdir
// and ScopedUmask change state of the whole process and put it back on scope exit, so each must be
// declared before the call it is meant to steer.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* value) {
    // Copied into a string before the variable changes, since setenv and unsetenv may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    // Null removes the variable, while "" sets it to an empty value; the tests need both states.
    if (value) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpdir() {
    // An empty optional means TMPDIR was not set at all, which differs from having been set to "".
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

class ScopedUmask {
 public:
  // umask() returns the mask it replaces, so one call both installs the new mask and saves the old
  // one.
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

mode_t PermissionsOf(const std::string& path) {
  struct stat info {};
  // lstat reports on a symlink itself, so a link to a 0700 folder would not pass for one.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permission, set-id and sticky bits: 040700 becomes
  // 0700.
  return info.st_mode & 07777;
}

// "~~1F3Atemp.cr2" was derived from the placeholder "~~1F3A.tmp".
std::string PlaceholderOf(const std::string& derived) {
  const std::string suffix = "temp.cr2";
  EXPECT_TRUE(derived.ends_with(suffix)) << derived;
  return derived.substr(0, derived.size() - suffix.size()) + ".tmp";
}

// Hands out the given numbers in order; running out fails the test.
std::function<std::uint32_t()> Numbers(std::deque<std::uint32_t> numbers) {
  // mutable lets the lambda pop from its own captured queue; a copy of the returned function
  // carries its own remaining numbers.
  return [numbers]() mutable {
    if (numbers.empty()) {
      ADD_FAILURE() << "more numbers drawn than expected";
      // ADD_FAILURE does not stop the test, so a number must still be returned; going on would
      // call front() on an empty queue.
      return std::uint32_t{0xFFFF};
    }
    const std::uint32_t next = numbers.front();
    numbers.pop_front();
    return next;
  };
}

// The folder listing holds the placeholder alone, which proves that the derived file itself is not
// created.
TEST(MakeTempFileNameTest, SuffixFollowsTheHexadecimalStemAndThePlaceholderStays) {
  TempDir dir;
  EXPECT_EQ(MakeTempFileName(dir.Path(), "temp.cr2", Numbers({0x1F3A})), dir.File("~~1F3Atemp.cr2"));
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"~~1F3A.tmp"});
  EXPECT_EQ(QueryFileSize(dir.File("~~1F3A.tmp")), 0);
}

enum class Taken { Placeholder, DerivedName };
enum class EntryKind { File, Folder, DanglingSymlink };

// One obstacle in the way of the first number: which of its two names is occupied, and by what.
struct TakenCase {
  const char* name;
  Taken taken;
  EntryKind kind;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class TakenNameTest : public ::testing::TestWithParam<TakenCase> {};

// Number 0x1F3A is blocked, so 0x2B must be used. Exactly two numbers are supplied: a third draw
// fails the test through Numbers.
TEST_P(TakenNameTest, AnotherNumberIsDrawnAndWhatWasThereIsLeftAlone) {
  TempDir dir;
  TempDir elsewhere;
  const std::string takenPath = dir.File(GetParam().taken == Taken::Placeholder ? "~~1F3A.tmp" : "~~1F3Atemp.cr2");
  // Never created, so the link dangles; a check that follows links would take the name for free.
  const std::string symlinkTarget = elsewhere.File("target");
  switch (GetParam().kind) {
    case EntryKind::File: test::WriteFileText(takenPath, "keep"); break;
    case EntryKind::Folder: ASSERT_EQ(mkdir(takenPath.c_str(), 0700), 0); break;
    case EntryKind::DanglingSymlink: ASSERT_EQ(symlink(symlinkTarget.c_str(), takenPath.c_str()), 0); break;
  }

  // The stem is not padded with zeros: 0x2B gives "~~2B", not "~~002B".
  EXPECT_EQ(MakeTempFileName(dir.Path(), "temp.cr2", Numbers({0x1F3A, 0x2B})), dir.File("~~2Btemp.cr2"));

  // When only the derived name is taken, this placeholder was made by the call itself before it
  // found the collision.
  EXPECT_TRUE(PathExists(dir.File("~~1F3A.tmp")));  // the first placeholder, ours or not, stays
  EXPECT_EQ(QueryFileSize(dir.File("~~2B.tmp")), 0);
  EXPECT_FALSE(PathExists(dir.File("~~2Btemp.cr2")));
  switch (GetParam().kind) {
    // The four bytes of "keep" show that the file was not truncated.
    case EntryKind::File: EXPECT_EQ(test::ReadFileBytes(takenPath).size(), 4u); break;
    case EntryKind::Folder: EXPECT_TRUE(FolderExists(takenPath)); break;
    // Creating through the link would plant a file wherever it points.
    case EntryKind::DanglingSymlink: EXPECT_FALSE(PathExists(symlinkTarget)); break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenNameTest,
    ::testing::Values(TakenCase{"placeholder_is_a_file", Taken::Placeholder, EntryKind::File},
                      TakenCase{"placeholder_is_a_dangling_symlink", Taken::Placeholder, EntryKind::DanglingSymlink},
                      TakenCase{"derived_name_is_a_file", Taken::DerivedName, EntryKind::File},
                      TakenCase{"derived_name_is_a_folder", Taken::DerivedName, EntryKind::Folder},
                      TakenCase{"derived_name_is_a_dangling_symlink", Taken::DerivedName, EntryKind::DanglingSymlink}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeTempFileNameTest, GivesUpWithAnEmptyNameInsteadOfLoopingForever) {
  TempDir dir;
  // A single number is supplied, so a missing folder must end the search without a second draw.
  EXPECT_EQ(MakeTempFileName(dir.File("missing"), "temp.cr2", Numbers({0x10})), "");

  test::WriteFileText(dir.File("~~7temp.cr2"), "");
  // The generator repeats 7 forever. The derived name blocks the first try and the placeholder
  // left by that try blocks later ones, so only a limit on the tries can end the call.
  EXPECT_EQ(MakeTempFileName(dir.Path(), "temp.cr2", [] { return std::uint32_t{7}; }), "");
  EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"~~7.tmp", "~~7temp.cr2"}));
}

TEST(MakeTempFileNameTest, DrawsFreshShortHexadecimalNames) {
  TempDir dir;
  const std::string first = MakeTempFileName(dir.Path(), "temp.cr2");
  const std::string second = MakeTempFileName(dir.Path(), "temp.cr2");
  // One to four uppercase digits without a leading zero, so the stem lies between 1 and FFFF.
  const std::regex shape("~~[1-9A-F][0-9A-F]{0,3}temp\\.cr2");
  for (const auto& name : {first, second}) {
    EXPECT_EQ(FolderPart(name), dir.Path() + "/");
    EXPECT_TRUE(std::regex_match(FileNamePart(name), shape)) << name;
    EXPECT_FALSE(PathExists(name));
    EXPECT_TRUE(PathExists(PlaceholderOf(name)));
  }
  EXPECT_NE(first, second);
}

TEST(PrivateTempFolderTest, MadeInTmpdirWithMode0700WhateverTheUmask) {
  TempDir base;
  ScopedTmpdir tmpdir((base.Path() + "/").c_str());  // a trailing slash gives no "//"
  // This mask would cut a folder requested with 0700 down to 0500, so the exact mode checked below
  // can't come from the request alone. The base folder is made earlier, under the normal mask.
  ScopedUmask umask(0277);
  const std::string folder = CreatePrivateTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(FolderPart(folder), base.Path() + "/");
  EXPECT_TRUE(std::regex_match(FileNamePart(folder), std::regex("ulvenar-[A-Za-z0-9]{6}")));
  EXPECT_TRUE(FolderExists(folder));
  EXPECT_EQ(PermissionsOf(folder), 0700u);
  EXPECT_NE(CreatePrivateTempFolder(), folder);
}

TEST(PrivateTempFolderTest, SlashTmpWhenTmpdirIsUnsetOrEmpty) {
  // The cast gives both list elements the same type, which the braced list needs for deduction.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedTmpdir tmpdir(value);
    const std::string folder = CreatePrivateTempFolder();
    EXPECT_EQ(FolderPart(folder), "/tmp/");
    EXPECT_TRUE(FolderExists(folder));
    // This folder lies in the real /tmp, where no TempDir cleans up after the test.
    RemoveFolderTree(folder);
    EXPECT_FALSE(PathExists(folder));
  }
}

TEST(DecoderStageTempFilesTest, StageOwnsItsPrivateFolderAndRemovesItWithEverythingInside) {
  TempDir base;
  TempDir elsewhere;
  const std::string outside = elsewhere.File("photo.jpg");
  test::WriteFileText(outside, "not ours");
  ScopedTmpdir tmpdir(base.Path().c_str());
  RecordingHost host;
  std::string folder;
  {
    // The inner scope ends the stage's life before the checks below, because its destructor does
    // the removal.
    DecoderStage stage(host, "/opt/ulvenar/");
    folder = stage.PrivateTempFolder();
    ASSERT_EQ(FolderPart(folder), base.Path() + "/");
    EXPECT_EQ(PermissionsOf(folder), 0700u);

    ASSERT_TRUE(stage.PrepareTempNames());
    EXPECT_EQ(FolderPart(stage.FTempRawFile), folder + "/");
    EXPECT_TRUE(std::regex_match(FileNamePart(stage.FTempRawFile), std::regex("~~[0-9A-F]+temp\\.cr2")));
    EXPECT_EQ(stage.FTempTiffFile, ChangeExtension(stage.FTempRawFile, ".tiff"));
    test::WriteFileText(stage.FTempRawFile, "raw");
    test::WriteFileText(stage.FTempTiffFile, "tiff");
    // A folder with a file in it can't be removed by a plain rmdir, so this demands a recursive
    // removal.
    ASSERT_EQ(mkdir((folder + "/left over").c_str(), 0700), 0);
    test::WriteFileText(folder + "/left over/file", "x");
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/link").c_str()), 0);
  }
  EXPECT_FALSE(PathExists(folder));
  EXPECT_EQ(test::ReadFileBytes(outside).size(), 8u);  // links are removed, never followed
  EXPECT_TRUE(host.calls.empty());
}

// Neither derived file is written, so the folder must list exactly two placeholders, one for each
// preparation.
TEST(DecoderStageTempFilesTest, EachPreparationDrawsANewPairAndKeepsTheOldPlaceholders) {
  RecordingHost host;
  DecoderStage stage(host, "/opt/ulvenar/");
  ASSERT_TRUE(stage.PrepareTempNames());
  const std::string firstRaw = stage.FTempRawFile;
  ASSERT_TRUE(stage.PrepareTempNames());
  EXPECT_NE(stage.FTempRawFile, firstRaw);
  EXPECT_EQ(ListFolder(stage.PrivateTempFolder()),
            (std::vector<std::string>{FileNamePart(PlaceholderOf(std::min(firstRaw, stage.FTempRawFile))),
                                      FileNamePart(PlaceholderOf(std::max(firstRaw, stage.FTempRawFile)))}));
}

TEST(DecoderStageTempFilesTest, WithoutAPrivateFolderNoNamesAreMade) {
  TempDir base;
  // TMPDIR is set but names a folder that doesn't exist: there is no fallback to /tmp, and both
  // name fields stay empty.
  ScopedTmpdir tmpdir(base.File("missing").c_str());
  RecordingHost host;
  DecoderStage stage(host, "/opt/ulvenar/");
  EXPECT_EQ(stage.PrivateTempFolder(), "");
  EXPECT_FALSE(stage.PrepareTempNames());
  EXPECT_EQ(stage.FTempRawFile, "");
  EXPECT_EQ(stage.FTempTiffFile, "");
}

TEST(DeleteTempFilesTest, RemovesBothFilesKeepsTheFieldsAndThePlaceholder) {
  RecordingHost host;
  DecoderStage stage(host, "/opt/ulvenar/");
  ASSERT_TRUE(stage.PrepareTempNames());
  const std::string raw = stage.FTempRawFile;
  const std::string tiff = stage.FTempTiffFile;
  test::WriteFileText(raw, "raw");
  test::WriteFileText(tiff, "tiff");
  stage.DeleteTempFiles();
  EXPECT_FALSE(PathExists(raw));
  EXPECT_FALSE(PathExists(tiff));
  EXPECT_EQ(stage.FTempRawFile, raw);
  EXPECT_EQ(stage.FTempTiffFile, tiff);
  // The surviving placeholder keeps its number taken, so a later draw of the same number is
  // rejected.
  EXPECT_TRUE(PathExists(PlaceholderOf(raw)));
  EXPECT_TRUE(host.calls.empty());
}

TEST(DeleteTempFilesTest, EmptyFieldsGoneFilesAndFoldersAreNoCause) {
  RecordingHost host;
  DecoderStage stage(host, "/opt/ulvenar/");
  stage.DeleteTempFiles();  // fields still empty
  EXPECT_EQ(stage.FTempRawFile, "");

  ASSERT_TRUE(stage.PrepareTempNames());
  // Holds just the placeholder, which repeated deletions must leave alone.
  const auto before = ListFolder(stage.PrivateTempFolder());
  stage.DeleteTempFiles();  // neither file was ever made
  stage.DeleteTempFiles();
  EXPECT_EQ(ListFolder(stage.PrivateTempFolder()), before);

  // Only files are deleted; a folder of that name is not a temporary file.
  ASSERT_EQ(mkdir(stage.FTempTiffFile.c_str(), 0700), 0);
  stage.DeleteTempFiles();
  EXPECT_TRUE(FolderExists(stage.FTempTiffFile));
  // None of these cases may reach the host, not even as a message.
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace ulvenar
