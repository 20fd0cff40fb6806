// The real camera raw kept in the tree (a Canon EOS D30 photograph, 2176 x
// 1448) through the whole run, once per output format, in the sandboxed
// decoder. Every output is held to what programs apart from ours make of the
// same raw: the decoder run on its own, cjpeg, and ImageMagick's readers.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "ConversionRun.h"
#include "FormatNames.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::RgbPixels;
using test::TempDir;

// What an output is compared with.
enum class Oracle {
  DecoderTiff,  // byte for byte the TIFF the decoder writes on its own
  Cjpeg,        // byte for byte cjpeg's file from the decoder's picture
  Exact,        // the decoder's picture, every sample
  Nearest,      // each pixel the entry of the file's colour table nearest to the decoder's pixel
  Dithered,     // a picture reduced to a palette with error diffusion: close to the decoder's, the same way up
};

struct RealRawCase {
  const char* name;
  const char* format;  // its short name
  const char* extension;
  Oracle oracle;
  int bmpBits;       // what a BMP's header declares; 0 for the other formats
  double meanBound;  // for Dithered: about twice the mean difference measured on this raw
};
void PrintTo(const RealRawCase& c, std::ostream* os) { *os << c.name; }

constexpr char kRaw[] = ULVENAR_REAL_RAW;
constexpr int kWidth = 2176;
constexpr int kHeight = 1448;

class RealRaw : public ::testing::TestWithParam<RealRawCase> {
 protected:
  // The references are made once: the decoder's TIFF, its picture, and
  // cjpeg's JPEG of that picture at the run's settings (quality 100,
  // baseline, the floating-point DCT).
  static void SetUpTestSuite() {
    references_ = std::make_unique<TempDir>();
    decoderTiff_ = test::DecodeAlone(kRaw);
    ASSERT_FALSE(decoderTiff_.empty()) << "the decoder alone made nothing of " << kRaw;
    const std::string tiff = references_->File("decoder.tiff");
    test::WriteFileBytes(tiff, decoderTiff_);
    picture_ = test::ReadWithImageMagick(tiff);
    ASSERT_EQ(picture_.width, kWidth);
    ASSERT_EQ(picture_.height, kHeight);
    cjpegFile_ = test::CjpegFile(picture_);
    ASSERT_FALSE(cjpegFile_.empty()) << "cjpeg failed";
  }
  static void TearDownTestSuite() { references_.reset(); }

  static std::unique_ptr<TempDir> references_;
  static std::vector<std::uint8_t> decoderTiff_;
  static std::vector<std::uint8_t> cjpegFile_;
  static RgbPixels picture_;
};
std::unique_ptr<TempDir> RealRaw::references_;
std::vector<std::uint8_t> RealRaw::decoderTiff_;
std::vector<std::uint8_t> RealRaw::cjpegFile_;
RgbPixels RealRaw::picture_;

TEST_P(RealRaw, ConvertsToWhatTheReferenceProgramsMake) {
  const RealRawCase& format = GetParam();
  TempDir out;
  test::RecordingHost host;
  host.rows = {kRaw};
  host.formatIndex = test::FormatIndexNamed(format.format);
  host.folderText = out.Path();
  ConversionRun run(host, host, test::BundledDecoderFolder(), host.stop);
  run.ConvertButtonClick(host.Inputs());

  const std::string output = out.File(std::string("RAW_CANON_D30_SRGB") + format.extension);
  ASSERT_EQ(host.messages, std::vector<std::string>{"Information Ok: Successfully convert 1 file(s)."});
  EXPECT_EQ(host.opened, std::vector<std::string>{output});
  EXPECT_EQ(test::ListFolder(out.Path()),
            std::vector<std::string>{"RAW_CANON_D30_SRGB" + std::string(format.extension)});
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(output);
  if (format.bmpBits != 0) {
    EXPECT_EQ(test::BmpBitsPerPixel(bytes), format.bmpBits);
  }

  switch (format.oracle) {
    case Oracle::DecoderTiff: EXPECT_TRUE(bytes == decoderTiff_) << "not the decoder's own TIFF"; break;
    case Oracle::Cjpeg: EXPECT_TRUE(bytes == cjpegFile_) << "not cjpeg's file"; break;
    case Oracle::Exact:
      EXPECT_TRUE(test::ReadWithImageMagick(output) == picture_) << "not the decoder's picture";
      break;
    case Oracle::Nearest: EXPECT_EQ(test::RowsNotNearest(bytes, picture_), std::vector<int>{}); break;
    case Oracle::Dithered: {
      const RgbPixels reduced = test::ReadWithImageMagick(output);
      ASSERT_EQ(reduced.width, kWidth);
      ASSERT_EQ(reduced.height, kHeight);
      EXPECT_LT(test::MeanDifference(reduced, picture_), format.meanBound);
      // The bound alone would let a coarse palette hide a flipped picture or swapped channels.
      EXPECT_GT(test::BlockCorrelation(reduced, picture_, 16, 12), 0.95);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RealRaw,
                         ::testing::Values(RealRawCase{"Jpeg", "jpeg", ".jpg", Oracle::Cjpeg, 0, 0},
                                           RealRawCase{"Gif", "gif", ".gif", Oracle::Dithered, 0, 8.0},
                                           RealRawCase{"Bmp32", "bmp32", ".bmp", Oracle::Exact, 32, 0},
                                           RealRawCase{"Png", "png", ".png", Oracle::Exact, 0, 0},
                                           RealRawCase{"Tiff", "tiff", ".tiff", Oracle::DecoderTiff, 0, 0},
                                           RealRawCase{"Bmp24", "bmp24", ".bmp", Oracle::Exact, 24, 0},
                                           RealRawCase{"Bmp8", "bmp8", ".bmp", Oracle::Nearest, 8, 0},
                                           RealRawCase{"Bmp4", "bmp4", ".bmp", Oracle::Nearest, 4, 0}),
                         [](const ::testing::TestParamInfo<RealRawCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ulvenar
