// A hostile raw file in a batch, its decoder running beside a good row's: it
// looks for the other rows' files and overwrites their pixels. Each decoder
// reaches its own slot's folder alone, so the good row's output is what its
// own decoder made, and the hostile row ends with the decoder's message.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ConversionRun.h"
#include "FormatNames.h"
#include "RecordingHost.h"
#include "RunMessages.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::TempDir;

// Holds the good row's decoder until the hostile one has made its attempt
// (its report is there), then lets it go: the attempt surely meets the good
// row's TIFF before anyone reads it, whatever the machine's pace.
class ReleasingHost : public test::RecordingHost {
 public:
  std::string privateFolder;
  std::string attackReport;

  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override {
    if (attackReport.empty()) attackReport = FindReport();
    if (!attackReport.empty() && !released_) {
      std::error_code ignored;
      for (auto it = std::filesystem::recursive_directory_iterator(privateFolder, ignored);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory()) test::WriteFileText(it->path().string() + "/go", "");
      test::WriteFileText(privateFolder + "/go", "");
      released_ = true;
    }
    RecordingHost::WaitHandlingEvents(descriptors, pause);
  }

 private:
  std::string FindReport() const {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(privateFolder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->path().extension() == ".report") return it->path().string();
    return {};
  }
  bool released_ = false;
};

TEST(HostileRowTest, ADecoderReachesNoOtherRowsFiles) {
  TempDir work, appDir;
  std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-sandbox-probe", appDir.File("dcraw"));
  const DecoderSignature signature = test::SignatureOfFile(appDir.File("dcraw"));
  // The good row's raw file is a picture the probe hands back as its TIFF.
  const std::string good = work.File("IMG_0001.CR2");
  const std::string hostile = work.File("IMG_0002.CR2");
  test::WriteRgbTiff(good, test::RgbImage::RedOnBlue(37, 23));
  test::WriteFileText(hostile, "EVIL, a crafted raw file");
  std::filesystem::create_directories(work.File("out"));

  ReleasingHost host;
  host.rows = {good, hostile};
  host.folderText = work.File("out");
  host.formatIndex = test::FormatIndexNamed("tiff");
  RunOptions options = test::StandInRunOptions(signature, std::chrono::seconds(120), 2);
  options.confinement = DecoderConfinement::Sandboxed;
  // The probe is no decoder for the self-check's raw file: the sandbox is taken as checked.
  options.checkedSandbox = SandboxInForce{SandboxPolicy{}, {}, true};
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, options);
  host.privateFolder = run.PrivateFolder();
  run.ConvertButtonClick(host.Inputs());

  ASSERT_FALSE(host.attackReport.empty()) << "the hostile decoder never made its attempt";
  std::ifstream said(host.attackReport);
  std::string word;
  int reached = -1;
  said >> word >> reached;
  EXPECT_EQ(reached, 0) << "the hostile decoder altered another row's TIFF";
  EXPECT_EQ(host.messages, std::vector<std::string>{test::DecoderFailure(hostile)});
  // The TIFF format copies the decoder's file: the good row's, byte for byte.
  EXPECT_EQ(test::ListFolder(work.File("out")), std::vector<std::string>{"IMG_0001.tiff"});
  EXPECT_EQ(test::ReadFileBytes(work.File("out/IMG_0001.tiff")), test::ReadFileBytes(good));
}

}  // namespace
}  // namespace ulvenar
