// The table of output formats, row by row against the format indices the
// window's items stand for, and the names tests, benchmarks and scripts use.
// What each row's writer makes is held to reference programs in RealRawTest.
#include <gtest/gtest.h>

#include <stdexcept>

#include "OutputFormats.h"

namespace ulvenar {
namespace {

struct FormatRow {
  const char* label;
  const char* extension;
  const char* shortName;
  int bitsPerPixel;
};

TEST(OutputFormatsTest, EachIndexHasItsLabelExtensionAndName) {
  const FormatRow expected[] = {
      {"JPEG/JPG", ".jpg", "jpeg", 0},    {"GIF", ".gif", "gif", 0},          {"BMP", ".bmp", "bmp32", 32},
      {"PNG", ".png", "png", 0},          {"TIFF", ".tiff", "tiff", 0},       {"BMP (24-bit)", ".bmp", "bmp24", 24},
      {"BMP (8-bit)", ".bmp", "bmp8", 8}, {"BMP (4-bit)", ".bmp", "bmp4", 4},
  };
  ASSERT_EQ(std::size(expected), kOutputFormats.size());
  for (int index = 0; index < kFormatCount; ++index) {
    SCOPED_TRACE("format index " + std::to_string(index));
    const OutputFormat& row = FormatAt(index);
    const FormatRow& want = expected[index];
    EXPECT_STREQ(row.label, want.label);
    EXPECT_STREQ(row.extension, want.extension);
    EXPECT_STREQ(row.shortName, want.shortName);
    EXPECT_EQ(row.bitsPerPixel, want.bitsPerPixel);
    EXPECT_EQ(FormatIndexOf(row), index);
  }
}

TEST(OutputFormatsTest, AnIndexOutsideTheTableIsNoFormat) {
  for (const int index : {-1, kFormatCount, 99}) EXPECT_THROW(FormatAt(index), std::out_of_range) << index;
}

struct NameCase {
  const char* name;
  int index;  // -1: no format
};

TEST(OutputFormatsTest, NamesAreShortNamesOrIndices) {
  const NameCase cases[] = {{"jpeg", 0}, {"bmp32", 2}, {"tiff", 4}, {"bmp4", 7},  {"0", 0},
                            {"7", 7},    {"8", -1},    {"-1", -1},  {"JPEG", -1}, {"", -1},
                            {"5x", -1},  {" 5", -1},   {"bmp", -1}, {"jpeg ", -1}};
  for (const NameCase& c : cases) {
    const OutputFormat* format = FormatNamed(c.name);
    EXPECT_EQ(format == nullptr ? -1 : FormatIndexOf(*format), c.index) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace ulvenar
