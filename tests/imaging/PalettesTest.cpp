#include "Palettes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "NearestColour.h"

namespace ulvenar {
namespace {

TEST(PalettesTest, SixteenColourTableInEntryOrder) {
  const std::vector<Rgb> expected = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                     {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                     {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                     {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  EXPECT_EQ(SixteenColourPalette(), expected);
}

TEST(PalettesTest, HalftonePaletteHasTheDocumentedLayout) {
  const std::vector<Rgb>& palette = HalftonePalette();
  ASSERT_EQ(palette.size(), 256u);
  EXPECT_EQ(palette[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(palette[7], (Rgb{192, 192, 192}));
  EXPECT_EQ(palette[9], (Rgb{166, 202, 240}));
  EXPECT_EQ(palette[246], (Rgb{255, 251, 240}));
  EXPECT_EQ(palette[249], (Rgb{255, 0, 0}));
  EXPECT_EQ(palette[255], (Rgb{255, 255, 255}));
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        EXPECT_EQ(palette[10 + 36 * r + 6 * g + b],
                  (Rgb{static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                       static_cast<std::uint8_t>(51 * b)}));
  for (int i = 226; i < 246; ++i) {
    EXPECT_EQ(palette[i].red, palette[i].green) << i;
    EXPECT_EQ(palette[i].red, palette[i].blue) << i;
    EXPECT_NE(palette[i].red % 51, 0) << "grey " << i << " repeats a grey of the cube";
  }
}

TEST(PalettesTest, EveryGreyHasAnEntryWithinSixLevels) {
  // The point of the extra greys: grey pictures keep their gradations.
  const NearestColourFinder finder(HalftonePalette());
  for (int v = 0; v < 256; ++v) {
    const auto grey = static_cast<std::uint8_t>(v);
    const Rgb& entry = HalftonePalette()[finder.Find(grey, grey, grey)];
    EXPECT_LE(std::abs(entry.red - v), 6) << v;
    EXPECT_LE(std::abs(entry.green - v), 6) << v;
    EXPECT_LE(std::abs(entry.blue - v), 6) << v;
  }
}

}  // namespace
}  // namespace ulvenar
