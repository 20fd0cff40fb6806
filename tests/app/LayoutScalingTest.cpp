#include <gtest/gtest.h>

#include <ostream>

#include "LayoutScaling.h"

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
  scale.textHeight = 12;
  // Left 10 -> 7.5 -> 8, right 20 -> 15: width 7, where scaling the width
  // itself would give 8.
  EXPECT_EQ(scale.Apply(QRect(10, 10, 10, 10)), QRect(8, 8, 7, 7));
  EXPECT_EQ(scale.Apply(QRect(277, 303, 80, 25)), QRect(208, 227, 60, 19));
  // Two controls that touch keep touching.
  const QRect upper = scale.Apply(QRect(12, 12, 466, 337));
  const QRect lower = scale.Apply(QRect(12, 349, 466, 10));
  EXPECT_EQ(upper.y() + upper.height(), lower.y());
}

TEST(LayoutScale, LeavesTheDesignAloneWhenTheTextHeightIsTheDesigned) {
  LayoutScale scale;
  scale.textHeight = kDesignTextHeight;
  EXPECT_FALSE(scale.Scales());
  EXPECT_EQ(scale.Apply(QRect(109, 193, 260, 41)), QRect(109, 193, 260, 41));
}

TEST(ComputeLayoutScale, ScalesTheFontByTheDensityAndMeasuresIt) {
  const QFont design = DesignWindowFont();
  ASSERT_EQ(design.pixelSize(), 13);
  struct {
    double dpi;
    int pixels;
  } const cases[] = {{120, 13}, {96, 10}, {144, 16}, {192, 21}};
  for (const auto& c : cases) {
    const LayoutScale scale = ComputeLayoutScale(design, c.dpi);
    EXPECT_EQ(scale.windowFont.pixelSize(), c.pixels) << c.dpi << " dpi";
    EXPECT_EQ(scale.textHeight, TextHeightOfZero(scale.windowFont)) << c.dpi << " dpi";
  }
}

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
