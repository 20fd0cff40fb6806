// The real camera raw kept in the tree (a Canon EOS D30 photograph, 2176 x
// 1448) through the whole run, once per output format, in the sandboxed
// decoder. Every output is held to what programs apart from ours make of the
// same raw: the decoder run on its own, cjpeg, and ImageMagick's readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <ostream>

#include "ConversionRun.h"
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
  int formatIndex;
  const char* extension;
  Oracle oracle;
  int bmpBits;       // what a BMP's header declares; 0 for the other formats
  double meanBound;  // for Dithered: about twice the mean difference measured on this raw
};
void PrintTo(const RealRawCase& c, std::ostream* os) { *os << c.name; }

constexpr char kRaw[] = ULVENAR_REAL_RAW;
constexpr int kWidth = 2176;
constexpr int kHeight = 1448;

std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

int BmpBitsPerPixel(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 30 || bytes[0] != 'B' || bytes[1] != 'M') return 0;
  return static_cast<int>(LittleEndian(bytes, 28, 2));
}

// Rows of a BMP with a colour table (8 or 4 bits, bottom-up) whose index is
// not the table entry nearest to the reference pixel: the smallest squared
// difference of red, green and blue, the lowest index among equals. Searched
// by brute force, apart from the program's own fast search.
std::vector<int> RowsNotNearest(const std::vector<std::uint8_t>& bmp, const RgbPixels& reference) {
  const std::uint32_t pixelsAt = LittleEndian(bmp, 10, 4);
  const std::uint32_t headerSize = LittleEndian(bmp, 14, 4);
  const int bits = BmpBitsPerPixel(bmp);
  const std::uint32_t used = LittleEndian(bmp, 46, 4);
  const std::size_t entries = used != 0 ? used : std::size_t{1} << bits;
  std::vector<std::array<int, 3>> table;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = 14 + headerSize + 4 * i;  // blue, green, red, reserved
    table.push_back({bmp.at(at + 2), bmp.at(at + 1), bmp.at(at)});
  }
  const auto nearest = [&table](const std::uint8_t* rgb) {
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < table.size(); ++i) {
      long distance = 0;
      for (int c = 0; c < 3; ++c) distance += static_cast<long>(rgb[c] - table[i][c]) * (rgb[c] - table[i][c]);
      if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, best = static_cast<int>(i);
    }
    return best;
  };
  std::map<std::uint32_t, int> memo;  // a photograph repeats its colours
  const std::size_t stride = (static_cast<std::size_t>(reference.width) * bits + 31) / 32 * 4;
  std::vector<int> wrong;
  for (int y = 0; y < reference.height; ++y) {
    const std::size_t row = pixelsAt + static_cast<std::size_t>(reference.height - 1 - y) * stride;
    for (int x = 0; x < reference.width; ++x) {
      const std::uint8_t packed = bmp.at(row + static_cast<std::size_t>(x) * bits / 8);
      const int index = bits == 8 ? packed : (x % 2 == 0 ? packed >> 4 : packed & 0x0F);
      const std::uint8_t* rgb = &reference.rgb[(static_cast<std::size_t>(y) * reference.width + x) * 3];
      const std::uint32_t key = static_cast<std::uint32_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2];
      auto [found, isNew] = memo.try_emplace(key, 0);
      if (isNew) found->second = nearest(rgb);
      if (index != found->second) {
        wrong.push_back(y);
        break;
      }
    }
  }
  return wrong;
}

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
    const std::string ppm = references_->File("decoder.ppm");
    test::WritePpm(ppm, picture_);
    const test::ToolRun cjpeg = test::RunTool({"cjpeg", "-quality", "100", "-baseline", "-dct", "float"}, ppm);
    ASSERT_EQ(cjpeg.exitStatus, 0) << "cjpeg failed";
    cjpegFile_ = cjpeg.output;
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
  host.formatIndex = format.formatIndex;
  host.folderText = out.Path();
  ConversionRun run(host, test::BundledDecoderFolder());
  run.ConvertButtonClick();

  const std::string output = out.File(std::string("RAW_CANON_D30_SRGB") + format.extension);
  ASSERT_EQ(host.messages, std::vector<std::string>{"Information Ok: Successfully convert 1 file(s)."});
  EXPECT_EQ(host.opened, std::vector<std::string>{output});
  EXPECT_EQ(test::ListFolder(out.Path()),
            std::vector<std::string>{"RAW_CANON_D30_SRGB" + std::string(format.extension)});
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(output);
  if (format.bmpBits != 0) {
    EXPECT_EQ(BmpBitsPerPixel(bytes), format.bmpBits);
  }

  switch (format.oracle) {
    case Oracle::DecoderTiff: EXPECT_TRUE(bytes == decoderTiff_) << "not the decoder's own TIFF"; break;
    case Oracle::Cjpeg: EXPECT_TRUE(bytes == cjpegFile_) << "not cjpeg's file"; break;
    case Oracle::Exact:
      EXPECT_TRUE(test::ReadWithImageMagick(output) == picture_) << "not the decoder's picture";
      break;
    case Oracle::Nearest: EXPECT_EQ(RowsNotNearest(bytes, picture_), std::vector<int>{}); break;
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
                         ::testing::Values(RealRawCase{"Jpeg", 0, ".jpg", Oracle::Cjpeg, 0, 0},
                                           RealRawCase{"Gif", 1, ".gif", Oracle::Dithered, 0, 8.0},
                                           RealRawCase{"Bmp32", 2, ".bmp", Oracle::Exact, 32, 0},
                                           RealRawCase{"Png", 3, ".png", Oracle::Exact, 0, 0},
                                           RealRawCase{"Tiff", 4, ".tiff", Oracle::DecoderTiff, 0, 0},
                                           RealRawCase{"Bmp24", 5, ".bmp", Oracle::Exact, 24, 0},
                                           RealRawCase{"Bmp8", 6, ".bmp", Oracle::Nearest, 8, 0},
                                           RealRawCase{"Bmp4", 7, ".bmp", Oracle::Nearest, 4, 0}),
                         [](const ::testing::TestParamInfo<RealRawCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ulvenar
