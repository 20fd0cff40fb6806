// The table of output formats, row by row against the format indices the
// window's items stand for, and the names the benchmark programs accept.
#include <gtest/gtest.h>

#include "OutputFormats.h"

namespace ulvenar {
namespace {

// Checks the format table and its lookups against expectations written out by hand, so a reordered
// or altered row shows up as a failure. A format's position is its identity: OutputExtension and
// EncoderForFormatIndex take the index, and FormatIndexFromName yields it.
struct FormatRow {
  const char* label;
  const char* extension;
  OutputWriter writer;
  int argument;
};

TEST(OutputFormatsTest, EachIndexHasItsLabelExtensionAndWriter) {
  // Rows 2, 5, 6 and 7 share an extension and a writer; only label and argument tell them apart.
  const FormatRow expected[] = {
      {"JPEG/JPG", ".jpg", OutputWriter::Jpeg, 100}, {"GIF", ".gif", OutputWriter::Gif, 0},
      {"BMP", ".bmp", OutputWriter::Bmp, 32},        {"PNG", ".png", OutputWriter::Png, 0},
      {"TIFF", ".tiff", OutputWriter::TiffCopy, 0},  {"BMP (24-bit)", ".bmp", OutputWriter::Bmp, 24},
      {"BMP (8-bit)", ".bmp", OutputWriter::Bmp, 8}, {"BMP (4-bit)", ".bmp", OutputWriter::Bmp, 4},
  };
  // Must stop the test on a mismatch, as the loop indexes both tables with one counter.
  ASSERT_EQ(std::size(expected), kOutputFormats.size());
  for (std::size_t index = 0; index < std::size(expected); ++index) {
    SCOPED_TRACE("format index " + std::to_string(index));
    const OutputFormat& row = kOutputFormats[index];
    EXPECT_STREQ(row.label, expected[index].label);
    EXPECT_STREQ(row.extension, expected[index].extension);
    EXPECT_EQ(row.writer, expected[index].writer);
    EXPECT_EQ(row.argument, expected[index].argument);
    EXPECT_EQ(OutputExtension(static_cast<int>(index)), expected[index].extension);
    // Only the TIFF is copied rather than encoded.
    EXPECT_EQ(static_cast<bool>(EncoderForFormatIndex(static_cast<int>(index))),
              expected[index].writer != OutputWriter::TiffCopy);
  }
}

TEST(OutputFormatsTest, AnIndexOutsideTheTableWritesNothing) {
  // kFormatCount is the first index past the end.
  for (const int index : {-1, kFormatCount, 99}) {
    // The extension falls back to that of row 0, yet no encoder comes with it.
    EXPECT_EQ(OutputExtension(index), ".jpg");
    EXPECT_FALSE(EncoderForFormatIndex(index));
  }
}

struct NameCase {
  const char* name;
  // Empty when the name must be refused.
  std::optional<int> index;
};

TEST(OutputFormatsTest, BenchmarkNamesAreShortNamesOrIndices) {
  // The whole text must match, including case: "5x", " 5" and "JPEG" are refused, and so is "8",
  // one past the last row.
  const NameCase cases[] = {{"jpeg", 0}, {"bmp32", 2}, {"tiff", 4}, {"bmp4", 7},  {"0", 0},
                            {"7", 7},    {"8", {}},    {"-1", {}},  {"JPEG", {}}, {"", {}},
                            {"5x", {}},  {" 5", {}},   {"bmp", {}}, {"jpeg ", {}}};
  for (const NameCase& c : cases) EXPECT_EQ(FormatIndexFromName(c.name), c.index) << '"' << c.name << '"';
}

}  // namespace
}  // namespace ulvenar
