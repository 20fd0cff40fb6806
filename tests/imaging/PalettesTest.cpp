#include "Palettes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "NearestColour.h"
#include "ReferencePalettes.h"

namespace ulvenar {
namespace {

// Whole tables, entry by entry: a wrong grey step or a swapped entry shifts
// every pixel that maps to it in every 8- or 4-bit file.
TEST(PalettesTest, TablesAreTheReferenceOnesEntryByEntry) {
  EXPECT_EQ(SixteenColourPalette(), test::ReferenceSixteenColours());
  const std::vector<Rgb> halftone = test::ReferenceHalftone();
  ASSERT_EQ(HalftonePalette().size(), halftone.size());
  for (std::size_t i = 0; i < halftone.size(); ++i) EXPECT_EQ(HalftonePalette()[i], halftone[i]) << "entry " << i;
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
