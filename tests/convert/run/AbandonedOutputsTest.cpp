// What the next Convert does with what a killed program left in an output
// folder on a file system without unnamed files: hidden temporary outputs and
// photos moved aside, named after the process that made them. Only a
// process's that is certainly gone are touched; every other name stays.
#include "AbandonedOutputs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ProcessMark.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

constexpr const char* kHex = "0123456789abcdef";

// The mark of a process that has ended and been reaped: gone for certain.
std::string MarkOfAProcessGone() {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[1]);
    char byte = 0;
    (void)::read(ready[0], &byte, 1);
    _exit(0);
  }
  const std::optional<std::uint64_t> started = ProcessStartTime(child);
  ::close(ready[0]);
  ::close(ready[1]);
  ::waitpid(child, nullptr, 0);
  return started ? std::to_string(child) + "-" + std::to_string(*started) : std::string();
}

// This process's pid, as a process started at another time would have had it.
std::string MarkOfAnEarlierHolderOfOwnPid() {
  const std::optional<std::uint64_t> started = ProcessStartTime(::getpid());
  return std::to_string(::getpid()) + "-" + std::to_string(started.value_or(0) + 1);
}

TEST(AbandonedOutputsTest, RemovesAndPutsBackOnlyWhatAProcessGoneLeft) {
  const std::string gone = MarkOfAProcessGone();
  const std::string reused = MarkOfAnEarlierHolderOfOwnPid();
  const std::string own = OwnProcessMark();
  ASSERT_FALSE(gone.empty());
  ASSERT_FALSE(own.empty());
  TempDir dir;
  const auto put = [&dir](const std::string& name, const std::string& text) {
    test::WriteFileText(dir.File(name), text);
  };

  // Removed: the temporary outputs of processes that are gone.
  put(".ulvenar-" + gone + "-" + kHex + ".part", "half a photo");
  put(".ulvenar-" + reused + "-" + kHex + ".part", "half a photo");
  // Put back: a photo moved aside whose new one never took its place.
  put(".b.png.ulvenar-" + gone + "-" + kHex + ".old", "photo b");
  // Removed: a photo moved aside after its new one did take its place.
  put("c.png", "new photo c");
  put(".c.png.ulvenar-" + gone + "-" + kHex + ".old", "earlier photo c");
  // Kept: the files of a program still at work (this process).
  put(".ulvenar-" + own + "-" + kHex + ".part", "being written");
  put(".d.png.ulvenar-" + own + "-" + kHex + ".old", "photo d, being replaced");
  // Kept: names the program does not make.
  const Names others = {
      "a.png",
      ".ulvenar-notes",
      ".ulvenar-" + gone + "-0123456789ABCDEF.part",   // not our lower-case digits
      ".ulvenar-" + gone + "-0123456789abcde.part",    // one digit short
      ".ulvenar-" + gone + "-" + kHex + ".part.keep",  // more after the suffix
      ".ulvenar-0" + gone + "-" + kHex + ".part",      // a pid with a leading zero
      ".ulvenar-" + gone + "-" + kHex + ".old",        // moved aside, but of no photo's name
      "ulvenar-" + gone + "-" + kHex + ".part",        // not hidden
      ".ulvenar-" + std::string(kHex) + ".part",       // no process named at all
  };
  for (const std::string& name : others) put(name, "someone else's");
  // Kept: what is not a regular file, though named as ours.
  const std::string linkName = ".ulvenar-" + gone + "-fedcba9876543210.part";
  ASSERT_EQ(::symlink(dir.File("a.png").c_str(), dir.File(linkName).c_str()), 0);
  const std::string folderName = ".ulvenar-" + gone + "-00112233445566aa.part";
  ASSERT_EQ(::mkdir(dir.File(folderName).c_str(), 0700), 0);

  RemoveAbandonedOutputs(dir.Path() + "/");

  Names expected = others;
  for (const std::string& name : {std::string("b.png"), std::string("c.png"), ".ulvenar-" + own + "-" + kHex + ".part",
                                  ".d.png.ulvenar-" + own + "-" + kHex + ".old", linkName, folderName})
    expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  Names left = test::ListFolder(dir.Path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(test::ReadFileBytes(dir.File("b.png")), test::TextBytes("photo b"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("c.png")), test::TextBytes("new photo c"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("a.png")), test::TextBytes("someone else's"));
}

}  // namespace
}  // namespace ulvenar
