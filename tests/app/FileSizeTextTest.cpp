/*
 * Checks the text FormatFileSize gives for a byte count, first over a table of sizes with "." as
 * the separator, then with a comma and with the default separator. The table shows that a unit
 * gives way to the next only above 1024 of it: 1024 is still "1024 bytes", 1025 is "1 KB". Sizes
 * past 1024 GB stay in GB.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <ostream>

#include "FileSizeText.h"

namespace ulvenar {
namespace {

struct SizeCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::int64_t size;
  const char* text;  // with "." as the separator
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size << " -> \"" << c.text << "\""; }

class FormatFileSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatFileSizeTest, GivesTheUnitAndAtMostTwoDecimals) {
  EXPECT_EQ(FormatFileSize(GetParam().size, QStringLiteral(".")).toStdString(), GetParam().text);
}

// 1152 / 1024 is 1.125 and gives 1.13; 1029 / 1024 is about 1.0049, which rounds to 1.00 and loses
// its zeros.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatFileSizeTest,
    ::testing::Values(
        // The design's examples.
        SizeCase{"OneByte", 1, "1 bytes"}, SizeCase{"ExactlyOneKiB", 1024, "1024 bytes"},
        SizeCase{"JustAboveOneKiB", 1025, "1 KB"}, SizeCase{"HalfDecimalRoundsUp", 1152, "1.13 KB"},
        SizeCase{"OneDecimalLeft", 1536, "1.5 KB"}, SizeCase{"JustBelowOneMiB", 1048575, "1024 KB"},
        SizeCase{"ExactlyOneMiB", 1048576, "1024 KB"}, SizeCase{"JustAboveOneMiB", 1048577, "1 MB"},
        SizeCase{"TwentyFiveMillion", 25000000, "23.84 MB"}, SizeCase{"ExactlyOneGiB", 1073741824, "1024 MB"},
        SizeCase{"OneAndAHalfGiB", 1610612736, "1.5 GB"}, SizeCase{"ThreeGiB", 3221225472, "3 GB"},
        SizeCase{"FiveGiB", 5368709120, "5 GB"},
        // Around the edges of the rounding and of 32-bit sizes.
        SizeCase{"BelowOneKiB", 1023, "1023 bytes"}, SizeCase{"ThirdDecimalBelowFiveDropped", 1029, "1 KB"},
        SizeCase{"ThirdDecimalFiveOrMoreCarries", 1034, "1.01 KB"},
        SizeCase{"CarryIntoTheIntegerPart", 2047, "2 KB"},  // 1.999 KB
        SizeCase{"TwoGiBIsNotNegative", 2147483648, "2 GB"},
        SizeCase{"AboveFourGiB", 4294967296 + 1073741824 / 4, "4.25 GB"}, SizeCase{"OneTiB", 1099511627776, "1024 GB"}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(FormatFileSizeSeparator, UsesTheGivenSeparatorAndNoThousandsSeparator) {
  EXPECT_EQ(FormatFileSize(1152, QStringLiteral(",")), QStringLiteral("1,13 KB"));
  EXPECT_EQ(FormatFileSize(1048575, QStringLiteral(",")), QStringLiteral("1024 KB"));
  // The first literal needs 64 bits, so the product is computed in 64 bits too.
  EXPECT_EQ(FormatFileSize(1099511627776 * 3 / 2, QStringLiteral(",")), QStringLiteral("1536 GB"));
}

TEST(FormatFileSizeSeparator, DefaultsToTheSystemLocalesSeparator) {
  // Built from the machine's own locale, so the test holds whatever separator that locale uses.
  EXPECT_EQ(FormatFileSize(1536), QStringLiteral("1") + QLocale::system().decimalPoint() + QStringLiteral("5 KB"));
}

}  // namespace
}  // namespace ulvenar
