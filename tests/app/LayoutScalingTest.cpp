/*
 * Checks how the form's layout follows the screen density. ComputeLayoutScale scales the window
 * font and measures its text height, and LayoutScale::Apply then scales rectangles by that height
 * over the designed one, with MulDiv doing the rounding. The tests take these steps from the
 * bottom up: the arithmetic, then rectangles with a height set by hand, then real fonts.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <ostream>

#include "LayoutScaling.h"
#include "QtPrinting.h"

namespace ulvenar {
namespace {

struct MulDivCase {
  const char* name;
  int value, numerator, denominator, expected;
};
void PrintTo(const MulDivCase& c, std::ostream* os) {
  *os << c.value << "*" << c.numerator << "/" << c.denominator << " = " << c.expected;
}

class MulDivTest : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MulDivTest, RoundsToNearestWithHalvesAwayFromZero) {
  const MulDivCase& c = GetParam();
  EXPECT_EQ(MulDiv(c.value, c.numerator, c.denominator), c.expected);
}

// -10 * 12 / 16 is -7.5 and must become -8, the mirror of the positive case. In the last case the
// product is 4000000000, beyond a 32-bit int, although the result fits.
INSTANTIATE_TEST_SUITE_P(Values, MulDivTest,
                         ::testing::Values(MulDivCase{"Identity", 494, 16, 16, 494},
                                           MulDivCase{"HalfGoesUp", 10, 12, 16, 8},       // 7.5
                                           MulDivCase{"NearestAbove", 13, 12, 16, 10},    // 9.75
                                           MulDivCase{"NearestBelow", 303, 12, 16, 227},  // 227.25
                                           MulDivCase{"NegativeHalfGoesDown", -10, 12, 16, -8},
                                           MulDivCase{"NegativeNearest", -13, 12, 16, -10},
                                           MulDivCase{"NoOverflowInBetween", 200000000, 20, 16, 250000000}),
                         [](const ::testing::TestParamInfo<MulDivCase>& info) { return std::string(info.param.name); });

TEST(LayoutScale, ScalesEdgesSoThatNeighboursStayFlush) {
  LayoutScale scale;
  // Set by hand, so this test depends on no font; against the designed 16 it scales by 0.75.
  scale.textHeight = 12;
  // Left 10 -> 7.5 -> 8, right 20 -> 15: width 7, where scaling the width
  // itself would give 8.
  EXPECT_EQ(scale.Apply(QRect(10, 10, 10, 10)), QRect(8, 8, 7, 7));
  // The right edge is 357 * 0.75 = 267.75, so 268, and the width is 268 - 208 = 60.
  EXPECT_EQ(scale.Apply(QRect(277, 303, 80, 25)), QRect(208, 227, 60, 19));
  // Two controls that touch keep touching.
  const QRect upper = scale.Apply(QRect(12, 12, 466, 337));
  // The shared edge at 349 becomes 261.75 and rounds to 262 for both. The sum of y and height is
  // compared because QRect::bottom() lies one pixel less.
  const QRect lower = scale.Apply(QRect(12, 349, 466, 10));
  EXPECT_EQ(upper.y() + upper.height(), lower.y());
}

TEST(LayoutScale, LeavesTheDesignAloneWhenTheTextHeightIsTheDesigned) {
  LayoutScale scale;
  scale.textHeight = kDesignTextHeight;
  EXPECT_FALSE(scale.Scales());
  EXPECT_EQ(scale.Apply(QRect(109, 193, 260, 41)), QRect(109, 193, 260, 41));
}

struct DensityCase {
  double dpi;
  int pixels;      // 13 * dpi / 120, rounded: independent of the font
  int textHeight;  // "0" at that size in DejaVu Sans: a font metric
};
// At 96 dpi the font is 13 * 96 / 120 = 10.4, so 10 pixels. The text height does not follow the
// same rule: 16 * 96 / 120 is 12.8, yet 12 is measured.
const DensityCase kDensityCases[] = {{120, 13, 16}, {96, 10, 12}, {144, 16, 19}, {192, 21, 25}};

TEST(ComputeLayoutScale, ScalesTheFontByTheDensity) {
  const QFont design = DesignWindowFont();
  // The pixel sizes in the table are worked out from 13, so they mean nothing for another design
  // size.
  ASSERT_EQ(design.pixelSize(), 13);
  for (const DensityCase& c : kDensityCases)
    EXPECT_EQ(ComputeLayoutScale(design, c.dpi).windowFont.pixelSize(), c.pixels) << c.dpi << " dpi";
}

// The heights are those DejaVu Sans, the font the project's machines
// install, measures for the text "0" as a line of text (12 at 10 pixels,
// where the glyph's ink is 8 high and the font's ascent plus descent 11).
TEST(ComputeLayoutScale, MeasuresTheTextHeightOfZeroInTheScaledFont) {
  const QFont design = DesignWindowFont();
  // QFontInfo tells which font was really matched, which may differ from the one asked for.
  const QString family = QFontInfo(design).family();
  if (family != QLatin1String("DejaVu Sans"))
    GTEST_SKIP() << "the heights are DejaVu Sans's; the window font here is " << family.toStdString();
  for (const DensityCase& c : kDensityCases) {
    const LayoutScale scale = ComputeLayoutScale(design, c.dpi);
    EXPECT_EQ(scale.textHeight, c.textHeight) << c.dpi << " dpi";
    EXPECT_EQ(scale.Scales(), c.textHeight != 16) << c.dpi << " dpi";
  }
}

// Compares the heights only with each other, so it also runs where the window font is not DejaVu
// Sans and the exact test is skipped.
TEST(ComputeLayoutScale, TextHeightGrowsWithTheDensity) {
  const QFont design = DesignWindowFont();
  const int at96 = ComputeLayoutScale(design, 96).textHeight;
  const int at120 = ComputeLayoutScale(design, 120).textHeight;
  const int at192 = ComputeLayoutScale(design, 192).textHeight;
  EXPECT_LT(at96, at120);
  EXPECT_LT(at120, at192);
}

}  // namespace
}  // namespace ulvenar
