// Temporary names: the private folder, the placeholders, the decoder slots'
// derived names, and their removal.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <regex>
#include <sstream>

#include "DecoderSlot.h"
#include "FileQueries.h"
#include "Paths.h"
#include "PrivateTempFolder.h"
#include "ScopedEnvironment.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::ListFolder;
using test::PathExists;
using test::ScopedUmask;
using test::TempDir;

// TMPDIR, set or (null) unset while alive: where the private folder is made.
class ScopedTmpdir : public test::ScopedEnvironment {
 public:
  explicit ScopedTmpdir(const char* value) : ScopedEnvironment("TMPDIR", value) {}
};

// "~~1F3Atemp.cr2" was derived from the placeholder "~~1F3A.tmp".
std::string PlaceholderOf(const std::string& derived) {
  // The suffix is 8 characters, so "~~1F3Atemp.cr2" (14) is cut to its first 6, "~~1F3A", before
  // ".tmp" goes on. The expectation above the cut matters because the length alone would not show
  // a wrong suffix.
  const std::string suffix = "temp.cr2";
  EXPECT_TRUE(derived.ends_with(suffix)) << derived;
  return derived.substr(0, derived.size() - suffix.size()) + ".tmp";
}

// Hands out the given numbers in order; running out fails the test.
std::function<std::uint32_t()> Numbers(std::deque<std::uint32_t> numbers) {
  // The queue is held by value inside the function object, so it outlives this call; `mutable` is
  // what lets each call pop from it.
  return [numbers]() mutable {
    // ADD_FAILURE records the failure without leaving the function, so a number must still be
    // returned for the caller to go on with.
    if (numbers.empty()) {
      ADD_FAILURE() << "more numbers drawn than expected";
      return std::uint32_t{0xFFFF};
    }
    const std::uint32_t next = numbers.front();
    numbers.pop_front();
    return next;
  };
}

TEST(MakeTempFileNameTest, SuffixFollowsTheHexadecimalStemAndThePlaceholderStays) {
  TempDir dir;
  // One number is supplied, so a second draw would fail the test. 0x1F3A becomes the upper-case
  // stem "1F3A", shared by the returned name and its placeholder. The listing below shows that the
  // returned path is merely a name: nothing has been created there yet.
  EXPECT_EQ(MakeTempFileName(dir.Path(), "temp.cr2", Numbers({0x1F3A})), dir.File("~~1F3Atemp.cr2"));
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"~~1F3A.tmp"});
  EXPECT_EQ(QueryFileSize(dir.File("~~1F3A.tmp")), 0);
}

// Which of the two names built from the first number, 0x1F3A, is already occupied when the name is
// asked for.
enum class Taken { Placeholder, DerivedName };
// What occupies it. The dangling link is the hard case: a check that follows links finds nothing
// there and would call the name free.
enum class EntryKind { File, Folder, DanglingSymlink };

struct TakenCase {
  const char* name;
  Taken taken;
  EntryKind kind;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class TakenNameTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(TakenNameTest, AnotherNumberIsDrawnAndWhatWasThereIsLeftAlone) {
  TempDir dir;
  // A second folder for the link's target, so that a file created through the link would show up
  // there and not among the names under test.
  TempDir elsewhere;
  const std::string takenPath = dir.File(GetParam().taken == Taken::Placeholder ? "~~1F3A.tmp" : "~~1F3Atemp.cr2");
  const std::string symlinkTarget = elsewhere.File("target");
  switch (GetParam().kind) {
    case EntryKind::File: test::WriteFileText(takenPath, "keep"); break;
    case EntryKind::Folder: ASSERT_EQ(mkdir(takenPath.c_str(), 0700), 0); break;
    case EntryKind::DanglingSymlink: ASSERT_EQ(symlink(symlinkTarget.c_str(), takenPath.c_str()), 0); break;
  }

  // 0x1F3A must be rejected and 0x2B accepted, with no third draw. Small numbers are not padded:
  // 0x2B gives "2B", not "002B".
  EXPECT_EQ(MakeTempFileName(dir.Path(), "temp.cr2", Numbers({0x1F3A, 0x2B})), dir.File("~~2Btemp.cr2"));

  // When the derived name is the one taken, this placeholder was made by the call itself before it
  // found the clash. When the placeholder is a dangling link, the check passes because PathExists
  // sees the link itself.
  EXPECT_TRUE(PathExists(dir.File("~~1F3A.tmp")));  // the first placeholder, ours or not, stays
  EXPECT_EQ(QueryFileSize(dir.File("~~2B.tmp")), 0);
  EXPECT_FALSE(PathExists(dir.File("~~2Btemp.cr2")));
  switch (GetParam().kind) {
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
  // The single number allows one attempt. A folder that does not exist cannot be helped by another
  // number, so the call must give up without drawing again.
  EXPECT_EQ(MakeTempFileName(dir.File("missing"), "temp.cr2", Numbers({0x10})), "");

  test::WriteFileText(dir.File("~~7temp.cr2"), "");
  // The generator yields 7 for ever. The first round creates "~~7.tmp" and finds the derived name
  // taken; later rounds find the placeholder taken too. Returning at all proves that the attempts
  // are bounded, and the listing shows that giving up cleans nothing away.
  EXPECT_EQ(MakeTempFileName(dir.Path(), "temp.cr2", [] { return std::uint32_t{7}; }), "");
  EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"~~7.tmp", "~~7temp.cr2"}));
}

TEST(MakeTempFileNameTest, DrawsFreshShortHexadecimalNames) {
  TempDir dir;
  const std::string first = MakeTempFileName(dir.Path(), "temp.cr2");
  const std::string second = MakeTempFileName(dir.Path(), "temp.cr2");
  // One to four digits with no leading zero, which means numbers from 1 to 0xFFFF; zero is never a
  // valid stem.
  const std::regex shape("~~[1-9A-F][0-9A-F]{0,3}temp\\.cr2");
  for (const auto& name : {first, second}) {
    EXPECT_EQ(FolderPart(name), dir.Path() + "/");
    EXPECT_TRUE(std::regex_match(FileNamePart(name), shape)) << name;
    EXPECT_FALSE(PathExists(name));
    EXPECT_TRUE(PathExists(PlaceholderOf(name)));
  }
  // Neither derived file exists, so it is the first call's placeholder that keeps its number from
  // being handed out again.
  EXPECT_NE(first, second);
}

// Field 22 of /proc/<pid>/stat, read here independently of the program's reader.
std::uint64_t StartTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  EXPECT_TRUE(std::getline(in, line)) << pid;
  // The second field is the command name in parentheses and may itself hold spaces and
  // parentheses, so counting starts after the last ')'. Skipping two characters passes ") " and
  // lands on field 3.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  // Reads fields 3 to 21 and throws them away, which leaves field 22 as the next one in the
  // stream.
  for (int number = 3; number < 22; ++number) fields >> field;
  std::uint64_t startTime = 0;
  fields >> startTime;
  EXPECT_TRUE(fields) << line;
  return startTime;
}

std::string FolderNameFor(pid_t pid, std::uint64_t startTime, const std::string& unique = "Ab3xY9") {
  return "ulvenar-" + std::to_string(pid) + "-" + std::to_string(startTime) + "-" + unique;
}

TEST(PrivateTempFolderTest, MadeInTmpdirWithMode0700WhateverTheUmask) {
  TempDir base;
  ScopedTmpdir tmpdir((base.Path() + "/").c_str());  // a trailing slash gives no "//"
  // This umask takes away the owner's write bit: mkdir with 0700 alone would give 0700 & ~0277 =
  // 0500. The mode checked below therefore has to be set apart from the creation. The umask is
  // declared after the base folder so that the base is made without it, and it is restored before
  // the base goes.
  ScopedUmask umask(0277);
  const std::string folder = CreatePrivateTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(FolderPart(folder), base.Path() + "/");
  // Marked with this process from the first instant.
  const std::string mark = "ulvenar-" + std::to_string(getpid()) + "-" + std::to_string(StartTimeOf(getpid())) + "-";
  EXPECT_TRUE(std::regex_match(FileNamePart(folder), std::regex(mark + "[A-Za-z0-9]{6}"))) << folder;
  EXPECT_TRUE(FolderExists(folder));
  EXPECT_EQ(test::PermissionBits(folder), 0700u);
  EXPECT_NE(CreatePrivateTempFolder(), folder);
}

TEST(PrivateTempFolderTest, SlashTmpWhenTmpdirIsUnsetOrEmpty) {
  // The cast gives both list elements the same type, const char*; a bare nullptr beside "" would
  // not deduce.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedTmpdir tmpdir(value);
    const std::string folder = CreatePrivateTempFolder();
    EXPECT_EQ(FolderPart(folder), "/tmp/");
    EXPECT_TRUE(FolderExists(folder));
    // CreatePrivateTempFolder returns a plain path with no owner, and this one lies in the real
    // /tmp, so the test has to remove it.
    RemoveFolderTree(folder);
    EXPECT_FALSE(PathExists(folder));
  }
}

TEST(PrivateTempFolderTest, OwnsItsFolderAndRemovesItWithEverythingInside) {
  TempDir base;
  TempDir elsewhere;
  const std::string outside = elsewhere.File("photo.jpg");
  test::WriteFileText(outside, "not ours");
  ScopedTmpdir tmpdir(base.Path().c_str());
  std::string path;
  {
    // The inner scope ends the owner's life before the checks that follow it; the path is copied
    // out because the object is gone by then.
    PrivateTempFolder folder;
    path = folder.Path();
    ASSERT_EQ(FolderPart(path), base.Path() + "/");
    EXPECT_EQ(test::PermissionBits(path), 0700u);

    const std::optional<DecoderSlot> slot = DrawDecoderSlot(path);
    ASSERT_TRUE(slot);
    // A folder of the slot's own, which its decoder alone may reach.
    EXPECT_EQ(FolderPart(slot->folder), path + "/");
    EXPECT_TRUE(std::regex_match(FileNamePart(slot->folder), std::regex("slot-[A-Za-z0-9]{6}"))) << slot->folder;
    EXPECT_EQ(test::PermissionBits(slot->folder), 0700u);
    EXPECT_EQ(FolderPart(slot->rawPath), slot->folder + "/");
    EXPECT_TRUE(std::regex_match(FileNamePart(slot->rawPath), std::regex("~~[0-9A-F]+temp\\.cr2")));
    // Both names share one stem, so "~~1F3Atemp.cr2" goes with "~~1F3Atemp.tiff" and a single
    // placeholder covers the pair.
    EXPECT_EQ(slot->tiffPath, ChangeExtension(slot->rawPath, ".tiff"));
    // From here the folder is filled with what removal has to cope with: files inside the slot, a
    // folder with something in it, and a link leading out.
    test::WriteFileText(slot->rawPath, "raw");
    test::WriteFileText(slot->tiffPath, "tiff");
    ASSERT_EQ(mkdir((path + "/left over").c_str(), 0700), 0);
    test::WriteFileText(path + "/left over/file", "x");
    ASSERT_EQ(symlink(outside.c_str(), (path + "/link").c_str()), 0);
  }
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(test::ReadFileBytes(outside).size(), 8u);  // links are removed, never followed
}

TEST(DecoderSlotTest, EachSlotHasAFolderOfItsOwnWithItsPairAndItsPlaceholder) {
  ScopedUmask umask(0277);
  PrivateTempFolder folder;
  const std::optional<DecoderSlot> first = DrawDecoderSlot(folder.Path());
  const std::optional<DecoderSlot> second = DrawDecoderSlot(folder.Path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->folder, second->folder);
  EXPECT_EQ(test::PermissionBits(first->folder), 0700u) << "whatever the umask";
  // The last six characters of a slot folder's name vary, so either slot may sort first; min and
  // max put the expected names in order. The exact list also shows that nothing but the slot
  // folders lies directly in the private folder.
  EXPECT_EQ(ListFolder(folder.Path()),
            (std::vector<std::string>{FileNamePart(std::min(first->folder, second->folder)),
                                      FileNamePart(std::max(first->folder, second->folder))}));
  // A fresh slot holds its placeholder alone: the raw and TIFF paths are reserved names, not
  // files.
  for (const std::optional<DecoderSlot>& slot : {first, second})
    EXPECT_EQ(ListFolder(slot->folder), std::vector<std::string>{FileNamePart(PlaceholderOf(slot->rawPath))});
}

TEST(DecoderSlotTest, WithoutAPrivateFolderNoSlotIsMade) {
  TempDir base;
  // TMPDIR is set but its folder does not exist. Creation fails with an empty path, with no
  // falling back to /tmp, and an empty path must yield no slot instead of one relative to the
  // working directory.
  ScopedTmpdir tmpdir(base.File("missing").c_str());
  PrivateTempFolder folder;
  EXPECT_EQ(folder.Path(), "");
  EXPECT_FALSE(DrawDecoderSlot(folder.Path()));
}

TEST(DeleteTempFilesTest, RemovesBothFilesAndKeepsThePlaceholder) {
  PrivateTempFolder folder;
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(folder.Path());
  ASSERT_TRUE(slot);
  test::WriteFileText(slot->rawPath, "raw");
  test::WriteFileText(slot->tiffPath, "tiff");
  slot->DeleteTempFiles();
  EXPECT_FALSE(PathExists(slot->rawPath));
  EXPECT_FALSE(PathExists(slot->tiffPath));
  // The placeholder outlasts the files so that the slot's number stays taken in its folder.
  EXPECT_TRUE(PathExists(PlaceholderOf(slot->rawPath)));
}

// Deleting must be harmless at any stage of a slot's life: before it has names, before its files
// exist, and when repeated.
TEST(DeleteTempFilesTest, EmptyNamesGoneFilesAndFoldersAreNoCause) {
  DecoderSlot{}.DeleteTempFiles();  // names still empty

  PrivateTempFolder folder;
  const std::optional<DecoderSlot> slot = DrawDecoderSlot(folder.Path());
  ASSERT_TRUE(slot);
  const auto before = ListFolder(slot->folder);
  slot->DeleteTempFiles();  // neither file was ever made
  slot->DeleteTempFiles();
  EXPECT_EQ(ListFolder(slot->folder), before);

  // Only files are deleted; a folder of that name is not a temporary file.
  ASSERT_EQ(mkdir(slot->tiffPath.c_str(), 0700), 0);
  slot->DeleteTempFiles();
  EXPECT_TRUE(FolderExists(slot->tiffPath));
}

// A process of our own that runs until the test ends, under a command name
// made to trip a careless reader of /proc/<pid>/stat.
class LiveProcess {
 public:
  // The child never leaves this constructor: it loops in pause(), so it runs none of the test's
  // code and ends when the destructor kills it.
  LiveProcess() : pid_(fork()) {
    if (pid_ == 0) {
      prctl(PR_SET_NAME, "x) 1 2 (3 4)");
      for (;;) pause();
    }
  }
  ~LiveProcess() {
    kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child; otherwise it would stay behind as a zombie with its
    // /proc entry.
    waitpid(pid_, nullptr, 0);
  }
  // A copy would hold the same pid and kill and wait for it a second time, when the number might
  // belong to another process.
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

struct DeadProcess {
  pid_t pid;
  std::uint64_t startTime;
};

// A child that has ended and been reaped, with the start time it had.
DeadProcess ProcessThatEnded() {
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output inherited from the test program, which
  // exit() would run a second time in the child.
  if (child == 0) _exit(0);
  // The order is essential: the start time has to be read before waitpid, since reaping removes
  // the /proc entry it comes from.
  const std::uint64_t startTime = StartTimeOf(child);  // a zombie keeps its entry until reaped
  EXPECT_EQ(waitpid(child, nullptr, 0), child);
  return {child, startTime};
}

TEST(AbandonedFolderTest, MakingAFolderRemovesOnlyOurFoldersOfProcessesThatAreGone) {
  TempDir base, outside;
  ScopedTmpdir tmpdir(base.Path().c_str());
  test::WriteFileText(outside.File("photo.jpg"), "not ours");
  ASSERT_EQ(mkdir(outside.File("folder").c_str(), 0700), 0);
  test::WriteFileText(outside.File("folder/kept"), "not ours");

  const DeadProcess dead = ProcessThatEnded();
  LiveProcess other;
  const std::string deadName = FolderNameFor(dead.pid, dead.startTime);
  // Takes a bare name, not a path. The file put inside means that a folder can be removed only
  // together with its contents, and lets the checks at the end tell an untouched folder from an
  // emptied one.
  const auto makeFolder = [&](const std::string& name) {
    EXPECT_EQ(mkdir(base.File(name).c_str(), 0700), 0) << name;
    test::WriteFileText(base.File(name + "/~~1F3Atemp.cr2"), "raw");
  };

  // Gone.
  makeFolder(deadName);
  const std::string deadWithLink = FolderNameFor(dead.pid, dead.startTime, "linkOu");
  makeFolder(deadWithLink);
  ASSERT_EQ(symlink(outside.File("photo.jpg").c_str(), base.File(deadWithLink + "/link").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("folder").c_str(), base.File(deadWithLink + "/folder link").c_str()), 0);
  // The pid is alive, but the start time is one off, so the name belongs to an earlier holder of
  // that pid. Judging by the pid alone would wrongly keep this folder.
  const std::string reusedPid = FolderNameFor(other.Pid(), StartTimeOf(other.Pid()) + 1);
  makeFolder(reusedPid);

  // Kept.
  std::vector<std::string> kept;
  // Notes the name as one that must survive and returns its full path. Because makeFolder wants
  // the bare name, its callers pass the result through FileNamePart.
  const auto keep = [&](const std::string& name) {
    kept.push_back(name);
    return base.File(name);
  };
  // The two live cases, this process and another one: both pid and start time match a running
  // process, so the folders may be in use.
  makeFolder(FileNamePart(keep(FolderNameFor(getpid(), StartTimeOf(getpid())))));
  makeFolder(FileNamePart(keep(FolderNameFor(other.Pid(), StartTimeOf(other.Pid())))));
  // A link and a plain file carrying a dead process's well-formed name: the name is not enough,
  // the entry must be a real folder.
  ASSERT_EQ(symlink(outside.File("folder").c_str(), keep(FolderNameFor(dead.pid, dead.startTime, "symLNK")).c_str()),
            0);
  test::WriteFileText(keep(FolderNameFor(dead.pid, dead.startTime, "aFile0")), "a file");
  // Near misses of a dead process's name.
  const std::string pid = std::to_string(dead.pid), start = std::to_string(dead.startTime);
  const std::vector<std::string> nearMisses = {
      "ulvenar-" + pid + "-" + start + "-Ab3xY",       // five unique characters
      "ulvenar-" + pid + "-" + start + "-Ab3xY9Z",     // seven
      "ulvenar-" + pid + "-" + start + "-Ab3x_9",      // not a letter or digit
      "ulvenar-" + pid + "-" + start + "-Ab3xY9.old",  // something after it
      "ulvenar-0" + pid + "-" + start + "-Ab3xY9",     // a leading zero: not what we write
      "ulvenar-+" + pid + "-" + start + "-Ab3xY9",     // a sign
      "ulvenar-" + pid + "-Ab3xY9",                    // no start time
      "Ulvenar-" + pid + "-" + start + "-Ab3xY9",      // another case
      "x-ulvenar-" + pid + "-" + start + "-Ab3xY9",    // something before it
      "ulvenar-Ab3xY9",                                // an unmarked name
      "ulvenar-test-Ab3xY9",
  };
  for (const std::string& name : nearMisses) makeFolder(FileNamePart(keep(name)));
  // A dead process's name again, but on a folder that belongs to another user; it differs from the
  // removable ones in its owner alone.
  const std::string othersFolder = keep(FolderNameFor(dead.pid, dead.startTime, "nobody"));
  makeFolder(FileNamePart(othersFolder));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(othersFolder.c_str(), 65534, 65534), 0);
  } else {
    // Without root the folder would still be ours, and so rightly removed as abandoned. It is
    // taken off the disk and off the list; pop_back fits because its name was the last one kept.
    RemoveFolderTree(othersFolder);  // only root can make one; the row drops out
    kept.pop_back();
  }
  std::sort(kept.begin(), kept.end());

  // The act under test: constructing the owner makes a new folder and, in doing so, clears the
  // abandoned ones beside it.
  PrivateTempFolder folder;
  std::vector<std::string> left = ListFolder(base.Path());
  // The new folder's own name cannot be foretold, so it is dropped from the listing before the
  // comparison.
  std::erase(left, FileNamePart(folder.Path()));
  EXPECT_EQ(left, kept);

  for (const std::string& name : kept) {
    // The link and the plain file are skipped because makeFolder did not make them; the folders
    // must still hold their one file, so none was emptied and left standing.
    if (name.find("symLNK") == std::string::npos && name.find("aFile0") == std::string::npos) {
      EXPECT_EQ(ListFolder(base.File(name)), std::vector<std::string>{"~~1F3Atemp.cr2"}) << name;
    }
  }
  EXPECT_EQ(test::ReadFileBytes(base.File(FolderNameFor(dead.pid, dead.startTime, "aFile0"))).size(), 6u);
  EXPECT_EQ(test::ReadFileBytes(outside.File("photo.jpg")).size(), 8u);
  // The removed folder held links to this folder and to the photo; both targets being intact shows
  // that the links were deleted without being followed.
  EXPECT_EQ(ListFolder(outside.File("folder")), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace ulvenar
