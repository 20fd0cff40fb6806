/*
 * Checks the functions that take paths apart and put them together, comparing the returned text
 * exactly. Most cases are plain text in and text out, and the paths they name need not exist. Two
 * groups also depend on process-wide state: making a path absolute reads the current folder, and
 * expanding a tilde reads HOME or the password database. Those tests set that state through a
 * scoped object, which has to be alive when the function is called. Extension and home cases come
 * from tables; the others are written out in the test bodies.
 */
#include "Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

// The extension is inserted exactly as given: no dot is added when it lacks one.
struct ExtensionCase {
  const char* name;
  const char* path;
  const char* extension;
  const char* expected;
};

// Keeps test names in ctest's listing readable.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ChangeExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

// Only a dot after the last slash counts, and it goes together with what follows it. "a.b.cr2"
// keeps its first dot and becomes "a.b.jpg"; "/raw.d/picture" has its dot in the folder, so ".png"
// is appended; "~~1F3A.tmp" with "temp.cr2" gives "~~1F3Atemp.cr2", without a dot in between.
TEST_P(ChangeExtensionTest, ReplacesFromLastDotOfTheNameOrAppends) {
  EXPECT_EQ(ChangeExtension(GetParam().path, GetParam().extension), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeExtensionTest,
    ::testing::Values(ExtensionCase{"simple", "/raw/IMG_0001.CR2", ".jpg", "/raw/IMG_0001.jpg"},
                      ExtensionCase{"two_dots", "a.b.cr2", ".jpg", "a.b.jpg"},
                      ExtensionCase{"no_dot", "/raw/picture", ".png", "/raw/picture.png"},
                      ExtensionCase{"dot_only_in_folder", "/raw.d/picture", ".png", "/raw.d/picture.png"},
                      ExtensionCase{"suffix_without_dot", "/tmp/x/~~1F3A.tmp", "temp.cr2", "/tmp/x/~~1F3Atemp.cr2"},
                      ExtensionCase{"hidden_name", "/raw/.cr2", ".gif", "/raw/.gif"}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder part keeps its slash and is empty when there is none, so folder part plus name part
// gives the whole path back: "/raw/sub/" + "IMG 1.cr2".
TEST(PathPiecesTest, SplitAtTheLastSlash) {
  EXPECT_EQ(FileNamePart("/raw/sub/IMG 1.cr2"), "IMG 1.cr2");
  EXPECT_EQ(FolderPart("/raw/sub/IMG 1.cr2"), "/raw/sub/");
  EXPECT_EQ(FileNamePart("name.cr2"), "name.cr2");
  EXPECT_EQ(FolderPart("name.cr2"), "");
  // A backslash is an ordinary character in a Linux file name.
  EXPECT_EQ(FileNamePart("/raw/a\\b.cr2"), "a\\b.cr2");
}

TEST(PathPiecesTest, TrimRemovesControlCharactersAndSpacesAtBothEnds) {
  EXPECT_EQ(TrimControlAndSpace(" \t/out dir/\n\r "), "/out dir/");
  EXPECT_EQ(TrimControlAndSpace("   "), "");
  // In UTF-8 the last byte of this text is above 0x7F, which is negative where char is signed. A
  // trim that compared signed values with the space would cut the letter apart.
  EXPECT_EQ(TrimControlAndSpace("/ö/ü"), "/ö/ü");
}

TEST(PathPiecesTest, TrailingSlashAppendedOnce) {
  EXPECT_EQ(WithTrailingSlash("/out"), "/out/");
  EXPECT_EQ(WithTrailingSlash("/out/"), "/out/");
  EXPECT_EQ(WithTrailingSlash("/"), "/");
  // The backslash does not count as a separator, so a slash still follows it.
  EXPECT_EQ(WithTrailingSlash("C:\\out\\"), "C:\\out\\/");
}

TEST(PathPiecesTest, AbsolutePathPutsTheCurrentFolderBeforeARelativePath) {
  test::TempDir folder;
  test::ScopedCurrentFolder inside(folder.Path());
  EXPECT_EQ(AbsolutePath("/srv/out/a.jpg"), "/srv/out/a.jpg");
  EXPECT_EQ(AbsolutePath("out/a.jpg"), folder.Path() + "/out/a.jpg");
  // The folder is only put in front: ".." is not resolved, and the space and "$(x)" stay as they
  // are.
  EXPECT_EQ(AbsolutePath("../a b/$(x).jpg"), folder.Path() + "/../a b/$(x).jpg");
  // Empty stays empty instead of turning into the current folder.
  EXPECT_EQ(AbsolutePath(""), "");
}

// The user's home as the system's password database holds it; empty when it holds none.
std::string PasswordDatabaseHome() {
  // getpwuid may return null and points into storage that a later call can overwrite; returning a
  // std::string copies the text out first.
  const passwd* user = ::getpwuid(::getuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// An empty home and a null one are separate cases, HOME set to nothing and HOME not set, and both
// fall back to the database.
struct HomeCase {
  const char* name;
  const char* home;  // $HOME; nullptr: unset, the password database's then
  const char* text;
  const char* expected;  // "<db>" stands for the password database's home
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class ExpandHomeFolderTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(ExpandHomeFolderTest, ReadsATildeAsTheHomeFolderAsAShellDoes) {
  const HomeCase& c = GetParam();
  const std::string fromDatabase = PasswordDatabaseHome();
  // Needs a name: an unnamed temporary would be gone before ExpandHomeFolder reads HOME.
  const test::ScopedEnvironment home("HOME", c.home);
  std::string expected = c.expected;
  if (const auto at = expected.find("<db>"); at != std::string::npos) {
    if (fromDatabase.empty()) GTEST_SKIP() << "no home in the password database";
    // The 4 is the length of "<db>". With a database home of "/home/ann", "<db>/out" becomes
    // "/home/ann/out"; with "/" the mark is replaced by nothing, giving "/out" and not "//out".
    expected.replace(at, 4, fromDatabase == "/" ? "" : fromDatabase);
  }
  EXPECT_EQ(ExpandHomeFolder(c.text), expected);
}

// A tilde is expanded only as the first character, and only when it stands alone or a slash
// follows. A home ending in a slash must not produce a double one.
INSTANTIATE_TEST_SUITE_P(Texts, ExpandHomeFolderTest,
                         ::testing::Values(HomeCase{"tilde_alone", "/home/ann", "~", "/home/ann"},
                                           HomeCase{"tilde_slash", "/home/ann", "~/", "/home/ann/"},
                                           HomeCase{"folder_in_home", "/home/ann", "~/out put/raw",
                                                    "/home/ann/out put/raw"},
                                           HomeCase{"home_with_trailing_slash", "/home/ann/", "~/out", "/home/ann/out"},
                                           HomeCase{"home_is_root", "/", "~/out", "/out"},
                                           HomeCase{"other_user_left_alone", "/home/ann", "~bob/out", "~bob/out"},
                                           HomeCase{"tilde_inside_left_alone", "/home/ann", "/srv/~/out", "/srv/~/out"},
                                           HomeCase{"tilde_name_left_alone", "/home/ann", "~out", "~out"},
                                           HomeCase{"relative_left_alone", "/home/ann", "out/~", "out/~"},
                                           HomeCase{"empty_home_takes_the_database", "", "~/out", "<db>/out"},
                                           HomeCase{"unset_home_takes_the_database", nullptr, "~/out", "<db>/out"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
