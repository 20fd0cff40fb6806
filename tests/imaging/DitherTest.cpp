#include "Dither.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "NearestColour.h"

namespace ulvenar {
namespace {

// Rows of greys (top row first) mapped with the given palette.
std::vector<std::vector<int>> MapGreys(const std::vector<std::vector<int>>& rows, std::vector<Rgb> palette) {
  const NearestColourFinder finder(std::move(palette));
  const auto width = static_cast<std::int32_t>(rows.front().size());
  FloydSteinbergDitherer ditherer(width, finder);
  std::vector<std::vector<int>> result;
  for (const auto& row : rows) {
    std::vector<std::uint8_t> bgra;
    for (const int grey : row)
      bgra.insert(bgra.end(), {static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                               static_cast<std::uint8_t>(grey), 255});
    std::vector<std::uint8_t> indices(row.size(), 77);
    ditherer.MapRow(bgra.data(), indices.data());
    result.emplace_back(indices.begin(), indices.end());
  }
  return result;
}

const std::vector<Rgb> kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

struct GreyCase {
  const char* name;
  std::vector<std::vector<int>> rows;
  std::vector<Rgb> palette;
  std::vector<std::vector<int>> expected;
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

class DitherGreyTest : public ::testing::TestWithParam<GreyCase> {};

TEST_P(DitherGreyTest, MapsAsWorkedOutByHand) {
  const GreyCase& c = GetParam();
  EXPECT_EQ(MapGreys(c.rows, c.palette), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DitherGreyTest,
    ::testing::Values(
        // Row 0, left to right: 96 -> 0 (error 96); 96 + 42 -> 255 (-117);
        // 96 - 51.2 -> 0 (45). Row 1 carries 129/16, -354/16, 108/16 and is
        // scanned right to left: 96 + 6.8 -> 0 (103); 96 + (-354 + 721)/16 -> 0
        // (119); 96 + (129 + 833)/16 = 156 -> 255. Left to right it would end
        // 0 0 255.
        GreyCase{"second_row_runs_right_to_left", {{96, 96, 96}, {96, 96, 96}}, kBlackWhite, {{0, 1, 0}, {1, 0, 0}}},
        // 255 -> 200 leaves +55 each time, and 255 + 24 is limited to 255.
        // Without the limit the error would grow (79, 90, 94) and the last
        // pixel, 60 + 41, would go to 200 instead of 60 + 24 to 0.
        GreyCase{
            "values_are_limited_to_255", {{255, 255, 255, 255, 60}}, {{0, 0, 0}, {200, 200, 200}}, {{1, 1, 1, 1, 0}}},
        GreyCase{"values_are_limited_to_0", {{0, 0, 0, 0, 195}}, {{255, 255, 255}, {55, 55, 55}}, {{1, 1, 1, 1, 0}}},
        // The last pixel of row 0 leaves 64: 5 x 64 / 16 = 20 goes below it and
        // 3 x 64 / 16 = 12 below-behind; row 1 starts at the right. 108 + 20
        // reaches 128 and white, 108 + 12 or 108 + 4 would stay black.
        GreyCase{"five_sixteenths_go_below", {{0, 0, 64}, {0, 0, 108}}, kBlackWhite, {{0, 0, 0}, {0, 0, 1}}},
        // 235 + 20 is exactly white, so only row 0's share reaches the middle:
        // 116 + 12 = 128 is white, 116 + 4 would be black.
        GreyCase{"three_sixteenths_go_below_behind", {{0, 0, 64}, {0, 116, 235}}, kBlackWhite, {{0, 0, 0}, {0, 1, 1}}},
        // Carried sixteenths are rounded once, halves away from zero: 7 x 8 / 16
        // = 3.5 makes 124 into 128 (white), -3.5 makes 131 into 127 (black).
        GreyCase{"half_rounds_up_when_positive", {{8, 124}}, kBlackWhite, {{0, 1}}},
        GreyCase{"half_rounds_down_when_negative", {{247, 131}}, kBlackWhite, {{1, 0}}},
        // One column: only the 5/16 below stays inside the picture. 100 -> 0
        // (100); 100 + 31.25 -> 255 (-124); 100 - 38.75 -> 0 (61); 100 + 19.06
        // -> 0 (119); 100 + 37.2 -> 255. Shares kept instead of dropped at the
        // edges would turn the fourth pixel white.
        GreyCase{"single_column_passes_five_sixteenths_down",
                 {{100}, {100}, {100}, {100}, {100}},
                 kBlackWhite,
                 {{0}, {1}, {0}, {0}, {1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DitherTest, ColoursOfThePaletteMapToThemselvesWithoutError) {
  std::mt19937 random(11);
  std::vector<Rgb> palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back(Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                          static_cast<std::uint8_t>(random())});
  const NearestColourFinder finder(palette);
  const int width = 37;
  FloydSteinbergDitherer ditherer(width, finder);
  for (int y = 0; y < 9; ++y) {
    std::vector<std::uint8_t> bgra;
    std::vector<int> expected;
    for (int x = 0; x < width; ++x) {
      const int i = static_cast<int>(random() % 256);
      bgra.insert(bgra.end(), {palette[i].blue, palette[i].green, palette[i].red, 0});
      expected.push_back(NearestColourByScan(palette, palette[i].red, palette[i].green, palette[i].blue));
    }
    std::vector<std::uint8_t> indices(width);
    ditherer.MapRow(bgra.data(), indices.data());
    EXPECT_EQ(std::vector<int>(indices.begin(), indices.end()), expected) << "row " << y;
  }
}

TEST(DitherTest, FlatGreyKeepsItsBrightnessOnAverage) {
  // 16/16 of every error is passed on, so a grey of 64 over black and white
  // comes out as about a quarter of white pixels, in every part of the picture.
  const std::vector<std::vector<int>> rows(64, std::vector<int>(63, 64));
  const auto mapped = MapGreys(rows, kBlackWhite);
  for (int band = 0; band < 4; ++band) {
    int white = 0;
    for (int y = band * 16; y < band * 16 + 16; ++y)
      for (const int index : mapped[y]) white += index;
    EXPECT_NEAR(white / (16.0 * 63), 64.0 / 255, 0.02) << "rows " << band * 16 << " to " << band * 16 + 15;
  }
}

}  // namespace
}  // namespace ulvenar
