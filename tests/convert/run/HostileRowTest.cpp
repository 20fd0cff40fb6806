// A hostile raw file in a batch, its decoder running beside a good row's: it
// is handed the good row's TIFF at its real path and tries to overwrite its
// pixels. Each decoder reaches its own slot's folder alone, so the good row's
// output is what its own decoder made, and the hostile row ends with the
// decoder's message. Run free, the same decoder reaches it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "ConversionRun.h"
#include "FormatNames.h"
#include "RecordingHost.h"
#include "RunMessages.h"
#include "ScopedEnvironment.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::TempDir;

// Once both rows' decoders are at work, hands the hostile one the good row's
// TIFF (written, and held there until "go"); once the hostile one has made
// its attempt (its report is there), lets the good one go: the attempt surely
// meets the good row's TIFF before anyone reads it, whatever the machine's pace.
class HandingOverHost : public test::RecordingHost {
 public:
  std::string privateFolder;
  std::string attackReport;
  // The report's words, read as the hostile row's message is shown: the run
  // removes its slots' folders, the report's too, as it ends.
  std::string attackReportText;

  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override {
    if (!attackReport.empty() && attackReportText.empty()) {
      const std::vector<std::uint8_t> bytes = test::ReadFileBytes(attackReport);
      attackReportText.assign(bytes.begin(), bytes.end());
    }
    return RecordingHost::ShowMessage(kind, buttons, text);
  }

  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override {
    if (handedTo_.empty()) HandOver();
    if (attackReport.empty())
      attackReport = Find([](const std::filesystem::path& path) { return path.extension() == ".report"; });
    if (!attackReport.empty() && !released_) {
      for (const std::string& folder : Slots()) test::WriteFileText(folder + "/go", "");
      released_ = true;
    }
    RecordingHost::WaitHandlingEvents(descriptors, pause);
  }

 private:
  std::vector<std::string> Slots() const {
    std::vector<std::string> folders;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(privateFolder, ignored))
      if (entry.is_directory()) folders.push_back(entry.path().string());
    return folders;
  }

  template <class Wanted>
  std::string Find(Wanted wanted) const {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(privateFolder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_regular_file() && wanted(it->path())) return it->path().string();
    return {};
  }

  void HandOver() {
    std::string hostileSlot, goodTiff;
    for (const std::string& folder : Slots()) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() == ".cr2" && test::ReadFileBytes(path) == test::TextBytes(kHostile))
          hostileSlot = folder;
        if (entry.path().extension() == ".tiff") goodTiff = path;
      }
    }
    if (hostileSlot.empty() || goodTiff.empty()) return;
    test::WriteFileText(hostileSlot + "/target.part", goodTiff);
    std::filesystem::rename(hostileSlot + "/target.part", hostileSlot + "/target");
    handedTo_ = hostileSlot;
  }

 public:
  static constexpr const char* kHostile = "EVIL, a crafted raw file";

 private:
  std::string handedTo_;
  bool released_ = false;
};

struct ConfinementCase {
  const char* name;
  DecoderConfinement confinement;
  int reached;  // the TIFFs of other rows the hostile decoder altered
};

void PrintTo(const ConfinementCase& c, std::ostream* os) { *os << c.name; }

class HostileRowTest : public ::testing::TestWithParam<ConfinementCase> {};

TEST_P(HostileRowTest, ADecoderReachesNoOtherRowsFiles) {
  TempDir work, appDir;
  std::filesystem::copy_file(ULVENAR_BIN_DIR "/ulvenar-sandbox-probe", appDir.File("dcraw"));
  test::PlaceWriterBeside(appDir.Path());
  const DecoderSignature signature = test::SignatureOfFile(appDir.File("dcraw"));
  // The good row's raw file is a picture the probe hands back as its TIFF.
  const std::string good = work.File("IMG_0001.CR2");
  const std::string hostile = work.File("IMG_0002.CR2");
  test::WriteRgbTiff(good, test::RgbImage::RedOnBlue(37, 23));
  test::WriteFileText(hostile, HandingOverHost::kHostile);
  std::filesystem::create_directories(work.File("out"));

  // The good row's decoder waits for the hostile one's attempt.
  const test::ScopedEnvironment hold("ULVENAR_PROBE_HOLD", "1");
  HandingOverHost host;
  host.rows = {good, hostile};
  host.folderText = work.File("out");
  host.formatIndex = test::FormatIndexNamed("tiff");
  RunOptions options = test::StandInRunOptions(signature, std::chrono::seconds(120), 2);
  options.confinement = GetParam().confinement;
  // The probe is no decoder for the self-check's raw file: the sandbox is taken as checked.
  options.checkedSandbox.emplace();
  options.checkedSandbox->decoded = true;
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, options);
  host.privateFolder = run.PrivateFolder();
  run.ConvertButtonClick(host.Inputs());

  ASSERT_FALSE(host.attackReport.empty()) << "the hostile decoder never made its attempt";
  std::istringstream said(host.attackReportText);
  std::string word;
  int reached = -1;
  said >> word >> reached;
  EXPECT_EQ(reached, GetParam().reached);
  EXPECT_EQ(host.messages, std::vector<std::string>{test::DecoderFailure(hostile)});
  // The TIFF format copies the decoder's file: the good row's, byte for byte, when it was not reached.
  EXPECT_EQ(test::ListFolder(work.File("out")), std::vector<std::string>{"IMG_0001.tiff"});
  EXPECT_EQ(test::ReadFileBytes(work.File("out/IMG_0001.tiff")) == test::ReadFileBytes(good), reached == 0);
}

INSTANTIATE_TEST_SUITE_P(Decoders, HostileRowTest,
                         ::testing::Values(ConfinementCase{"sandboxed", DecoderConfinement::Sandboxed, 0},
                                           // Shows the attempt is real: free, it alters the good row's photo.
                                           ConfinementCase{"free", DecoderConfinement::Unconfined, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
