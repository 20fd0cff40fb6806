// Many raw files in one run through the bundled decoder: every row in order,
// every output the picture of its own raw file (no row gets a neighbour's
// picture or a stale temporary file), the count right, and nothing left
// behind: no temporary file and no decoder process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "ConversionRun.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "TestFiles.h"
#include "TiffFiles.h"
#include "TiffLoader.h"

namespace ulvenar {
namespace {

using test::RecordingHost;
using test::TempDir;

using Bytes = std::vector<std::uint8_t>;

// A row's raw file and what the decoder alone makes of it.
struct BatchFile {
  std::string path;
  std::string stem;
  int width = 0;
  int height = 0;
  Bytes decodedAlone;
};

// Raw files of different scenes and slightly different sizes, made once for
// the suite, each decoded once on its own as the reference.
class RunBatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    for (int i = 1; i <= 50; ++i) {
      char stem[16];
      std::snprintf(stem, sizeof stem, "IMG_%04d", i);
      BatchFile file{folder_->File(std::string(stem) + ".CR2"), stem, 48 + i % 5, 32 + i % 3, {}};
      test::WriteRawFixture(file.path, test::PhotoLikeScene(file.width, file.height, static_cast<std::uint32_t>(i)));
      file.decodedAlone = test::DecodeAlone(file.path);
      files_.push_back(std::move(file));
    }
  }
  static void TearDownTestSuite() {
    files_.clear();
    folder_.reset();
  }

  // Converts the first `count` files into a fresh folder with `formatIndex`.
  void ConvertBatch(int count, int formatIndex) {
    for (int i = 0; i < count; ++i) host.rows.push_back(files_[static_cast<std::size_t>(i)].path);
    host.formatIndex = formatIndex;
    host.folderText = out.Path();
    ConversionRun run(host, host, test::BundledDecoderFolder(), host.stop);
    run.ConvertButtonClick(host.Inputs());
    leftInPrivateFolder = test::NamesInFolder(run.PrivateFolder());
    children = test::ChildProcessesOf(getpid());
  }

  // The calls of a run that converts every row and opens the last output.
  std::vector<std::string> CallsOfACompleteRun(int count, const std::string& extension) const {
    std::vector<std::string> calls = {"folder " + out.Path(), "busy"};
    for (int i = 0; i < count; ++i) {
      calls.push_back("select " + std::to_string(i));
      calls.push_back("progress Converting \"" + files_[static_cast<std::size_t>(i)].stem + ".CR2\"...");
    }
    calls.push_back("idle");
    calls.push_back("message Information Ok: Successfully convert " + std::to_string(count) + " file(s).");
    calls.push_back("open " + out.File(files_[static_cast<std::size_t>(count - 1)].stem + extension));
    return calls;
  }

  std::vector<std::string> OutputNames(int count, const std::string& extension) const {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(files_[static_cast<std::size_t>(i)].stem + extension);
    return names;
  }

  void ExpectNothingLeft() const {
    EXPECT_EQ(leftInPrivateFolder, std::vector<std::string>{});
    EXPECT_EQ(children, std::vector<test::ChildProcess>{}) << "a decoder outlived the run";
    EXPECT_EQ(test::PartialOutputsBelow(out.Path()), std::vector<std::string>{});
  }

  static std::unique_ptr<TempDir> folder_;
  static std::vector<BatchFile> files_;

  TempDir out;
  RecordingHost host;
  std::vector<std::string> leftInPrivateFolder;
  std::vector<test::ChildProcess> children;
};

std::unique_ptr<TempDir> RunBatchTest::folder_;
std::vector<BatchFile> RunBatchTest::files_;

TEST_F(RunBatchTest, FiftyRawFilesBecomeTheDecodersOwnTiffs) {
  ConvertBatch(50, 4);

  EXPECT_EQ(host.calls, CallsOfACompleteRun(50, ".tiff"));
  EXPECT_EQ(test::ListFolder(out.Path()), OutputNames(50, ".tiff"));
  for (const BatchFile& file : files_) {
    ASSERT_FALSE(file.decodedAlone.empty()) << file.stem;
    const std::string output = out.File(file.stem + ".tiff");
    EXPECT_TRUE(test::PathExists(output) && test::ReadFileBytes(output) == file.decodedAlone)
        << output << " differs from the decoder's own TIFF of " << file.path;
  }
  ExpectNothingLeft();
}

// The bytes of a 24-bit BMP's pixel at (x, y), y counted from the top: blue, green, red.
const std::uint8_t* BmpPixel(const Bytes& bmp, int width, int height, int x, int y) {
  const std::uint32_t pixelsAt = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | static_cast<std::uint32_t>(bmp[13]) << 24;
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  return bmp.data() + pixelsAt + static_cast<std::size_t>(height - 1 - y) * rowBytes + static_cast<std::size_t>(x) * 3;
}

std::int32_t LittleEndian32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

TEST_F(RunBatchTest, TwelveRawFilesBecome24BitBmpsOfExactlyTheDecodedPixels) {
  ConvertBatch(12, 5);

  EXPECT_EQ(host.calls, CallsOfACompleteRun(12, ".bmp"));
  EXPECT_EQ(test::ListFolder(out.Path()), OutputNames(12, ".bmp"));
  TempDir scratch;
  for (int i = 0; i < 12; ++i) {
    const BatchFile& file = files_[static_cast<std::size_t>(i)];
    const std::string reference = scratch.File(file.stem + ".tiff");
    test::WriteFileBytes(reference, file.decodedAlone);
    const Bitmap decoded = test::LoadTiffFile(reference);
    ASSERT_EQ(decoded.Width(), file.width);
    ASSERT_EQ(decoded.Height(), file.height);

    const Bytes bmp = test::ReadFileBytes(out.File(file.stem + ".bmp"));
    ASSERT_GE(bmp.size(), 54u) << file.stem;
    ASSERT_EQ(LittleEndian32(bmp, 18), file.width) << file.stem;
    ASSERT_EQ(LittleEndian32(bmp, 22), file.height) << file.stem;
    ASSERT_EQ(bmp.size(), 54 + static_cast<std::size_t>(file.height) * ((file.width * 3 + 3) & ~3)) << file.stem;
    int differing = 0;
    for (int y = 0; y < file.height; ++y) {
      const std::uint8_t* row = decoded.View().Row(y);
      for (int x = 0; x < file.width; ++x)
        differing += !std::equal(row + 4 * x, row + 4 * x + 3, BmpPixel(bmp, file.width, file.height, x, y));
    }
    EXPECT_EQ(differing, 0) << "pixels of " << file.stem << ".bmp differ from the decoder's picture";
  }
  ExpectNothingLeft();
}

}  // namespace
}  // namespace ulvenar
