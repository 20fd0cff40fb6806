// A private folder that went away between two runs, or was replaced by
// something not ours: the next run makes a fresh folder and converts, and
// nothing is written through what stands in the old folder's place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ConversionRun.h"
#include "Paths.h"
#include "PrivateTempFolder.h"
#include "RecordingHost.h"
#include "ScopedEnvironment.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::ListFolder;
using test::PathExists;
using test::RecordingHost;
using test::TempDir;

enum class Sabotage { Removed, ReplacedByLinkToAFolder, ReplacedByAFile, OpenedToOthers, GivenToAnotherUser };

struct GoneCase {
  const char* name;
  Sabotage sabotage;
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class PrivateFolderGoneTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(PrivateFolderGoneTest, TheNextRunMakesAFreshFolderAndConverts) {
  TempDir base, dir, appDir, elsewhere;
  // Set before the run is built, so that its private folders land in base, where their parent can
  // be checked.
  test::ScopedEnvironment tmpdir("TMPDIR", base.Path().c_str());
  test::WriteRgbTiff(dir.File("p.tiff"), test::RgbImage::RedOnBlue(5, 3));
  const DecoderSignature signature = test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(dir.File("p.tiff")));
  test::WriteFileText(dir.File("a.cr2"), "raw");
  test::WriteFileText(dir.File("b.cr2"), "raw");
  RecordingHost host;
  host.folderText = dir.Path();

  // Outlives the block, because the path is checked again after the run's destructor has finished.
  std::string fresh;
  {
    // The stand-in runs cat.
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature));
    const std::string first = run.PrivateFolder();
    host.rows = {dir.File("a.cr2")};
    run.ConvertButtonClick(host.Inputs());
    ASSERT_EQ(host.messages, std::vector<std::string>{"Information Ok: Successfully convert 1 file(s)."});

    switch (GetParam().sabotage) {
      case Sabotage::Removed: RemoveFolderTree(first); break;
      case Sabotage::ReplacedByLinkToAFolder:
        RemoveFolderTree(first);
        // The link leads to a real, empty folder, so a run that followed it could write there, and
        // the listing at the end would show the file.
        ASSERT_EQ(symlink(elsewhere.Path().c_str(), first.c_str()), 0);
        break;
      case Sabotage::ReplacedByAFile:
        RemoveFolderTree(first);
        test::WriteFileText(first, "someone else's");
        break;
      case Sabotage::OpenedToOthers: ASSERT_EQ(chmod(first.c_str(), 0777), 0); break;
      case Sabotage::GivenToAnotherUser:
        if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
        ASSERT_EQ(chown(first.c_str(), 65534, 65534), 0);
        break;
    }

    host.rows = {dir.File("b.cr2")};
    run.ConvertButtonClick(host.Inputs());
    // The host keeps the messages of both presses, so two equal ones mean that the second
    // conversion succeeded as well.
    EXPECT_EQ(host.messages, std::vector<std::string>(2, "Information Ok: Successfully convert 1 file(s)."));
    EXPECT_EQ(host.opened, (std::vector<std::string>{dir.File("a.jpg"), dir.File("b.jpg")}));
    fresh = run.PrivateFolder();
    EXPECT_EQ(FolderPart(fresh), base.Path() + "/");
    EXPECT_EQ(test::PermissionBits(fresh), 0700u);
    // After Removed the old path is free, so a fresh folder may take the same name. In the other
    // cases something still stands there, and an unchanged path would mean it was used again.
    if (GetParam().sabotage != Sabotage::Removed) {
      EXPECT_NE(fresh, first);
    }
  }
  // The folder in use when the run ends is the one removed.
  EXPECT_FALSE(PathExists(fresh));
  // Nothing was written through a planted link.
  EXPECT_EQ(ListFolder(elsewhere.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateFolderGoneTest,
                         ::testing::Values(GoneCase{"removed", Sabotage::Removed},
                                           GoneCase{"replaced_by_a_link_to_a_folder",
                                                    Sabotage::ReplacedByLinkToAFolder},
                                           GoneCase{"replaced_by_a_file", Sabotage::ReplacedByAFile},
                                           GoneCase{"opened_to_others", Sabotage::OpenedToOthers},
                                           GoneCase{"given_to_another_user", Sabotage::GivenToAnotherUser}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
