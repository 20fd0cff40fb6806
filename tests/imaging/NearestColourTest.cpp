#include "NearestColour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Palettes.h"

namespace ulvenar {
namespace {

// Hand-made palettes where the answer hinges on ties and on the candidate pruning.
struct TieCase {
  const char* name;
  std::vector<Rgb> palette;
  Rgb colour;
  int expected;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class NearestColourTieTest : public ::testing::TestWithParam<TieCase> {};

TEST_P(NearestColourTieTest, FindsTheLowestIndexAmongTheNearest) {
  const TieCase& c = GetParam();
  ASSERT_EQ(NearestColourByScan(c.palette, c.colour.red, c.colour.green, c.colour.blue), c.expected);
  const NearestColourFinder finder(c.palette);
  EXPECT_EQ(finder.Find(c.colour.red, c.colour.green, c.colour.blue), c.expected);
  EXPECT_EQ(finder.Find(c.colour.red, c.colour.green, c.colour.blue), c.expected) << "second, cached look-up";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearestColourTieTest,
    ::testing::Values(TieCase{"single_entry", {{200, 100, 50}}, {0, 0, 0}, 0},
                      TieCase{"midway_lower_entry_first", {{0, 0, 0}, {2, 0, 0}}, {1, 0, 0}, 0},
                      TieCase{"midway_upper_entry_first", {{2, 0, 0}, {0, 0, 0}}, {1, 0, 0}, 0},
                      TieCase{"duplicate_keeps_first_copy", {{9, 9, 9}, {50, 50, 50}, {50, 50, 50}}, {52, 50, 50}, 1},
                      // The tying entry with the lower index lies in the next cell.
                      TieCase{"tie_across_a_cell_boundary", {{18, 0, 0}, {12, 0, 0}}, {15, 0, 0}, 0},
                      // Entry 0 is exactly as far from the whole cell 0..15 as entry 1 is from
                      // the cell's far corner: pruning with < instead of <= would lose it.
                      TieCase{"tie_at_the_pruning_bound", {{30, 30, 30}, {0, 0, 0}}, {15, 15, 15}, 0},
                      // Colours 0 and 1 are what the answer cache holds before its first use.
                      TieCase{"black_on_a_fresh_finder", {{255, 255, 255}, {0, 0, 0}}, {0, 0, 0}, 1},
                      TieCase{"nearly_black_on_a_fresh_finder", {{255, 255, 255}, {0, 0, 0}}, {0, 0, 1}, 1},
                      TieCase{"far_colour_ties_two_clustered_entries",
                              {{100, 100, 100}, {101, 100, 100}, {100, 101, 100}},
                              {255, 255, 0},
                              1}),
    [](const auto& info) { return std::string(info.param.name); });

// Random palettes of one kind, each checked against the scan on many colours.
struct PaletteKind {
  const char* name;
  int size;
  // Channel values are drawn from low..high in steps; a coarse step gives many
  // equal distances, a narrow range a clustered palette.
  int low, high, step;
};

void PrintTo(const PaletteKind& k, std::ostream* os) { *os << k.name; }

class NearestColourRandomTest : public ::testing::TestWithParam<PaletteKind> {};

TEST_P(NearestColourRandomTest, AgreesWithTheScan) {
  const PaletteKind& kind = GetParam();
  std::mt19937 random(1234);
  const int levels = (kind.high - kind.low) / kind.step + 1;
  std::uniform_int_distribution<int> level(0, levels - 1);
  std::uniform_int_distribution<int> channel(0, 255);
  std::uniform_int_distribution<int> nudge(-3, 3);
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<Rgb> palette(kind.size);
    for (Rgb& entry : palette)
      entry = {static_cast<std::uint8_t>(kind.low + level(random) * kind.step),
               static_cast<std::uint8_t>(kind.low + level(random) * kind.step),
               static_cast<std::uint8_t>(kind.low + level(random) * kind.step)};
    // Uniform colours, colours right beside entries, and colours on the cells'
    // edges (multiples of 16 and the values just below them).
    std::vector<Rgb> colours;
    for (int i = 0; i < 6000; ++i)
      colours.push_back({clamp(channel(random)), clamp(channel(random)), clamp(channel(random))});
    for (int i = 0; i < 3000; ++i) {
      const Rgb& entry = palette[random() % palette.size()];
      colours.push_back(
          {clamp(entry.red + nudge(random)), clamp(entry.green + nudge(random)), clamp(entry.blue + nudge(random))});
    }
    for (int i = 0; i < 3000; ++i) {
      const auto edge = [&] { return clamp(static_cast<int>(random() % 17) * 16 - static_cast<int>(random() % 2)); };
      colours.push_back({edge(), edge(), edge()});
    }
    const NearestColourFinder finder(palette);
    // Twice: the second pass answers mostly from the cache, after evictions.
    for (int pass = 0; pass < 2; ++pass)
      for (const Rgb& c : colours) {
        const int expected = NearestColourByScan(palette, c.red, c.green, c.blue);
        ASSERT_EQ(finder.Find(c.red, c.green, c.blue), expected)
            << "trial " << trial << " pass " << pass << " colour " << int(c.red) << "," << int(c.green) << ","
            << int(c.blue);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NearestColourRandomTest,
    ::testing::Values(PaletteKind{"one_entry", 1, 0, 255, 1}, PaletteKind{"two_entries", 2, 0, 255, 1},
                      PaletteKind{"sixteen_entries", 16, 0, 255, 1}, PaletteKind{"full_palette", 256, 0, 255, 1},
                      PaletteKind{"duplicates_and_ties", 256, 0, 255, 85},
                      PaletteKind{"coarse_grid_ties", 64, 0, 240, 16}, PaletteKind{"clustered", 256, 96, 128, 1},
                      PaletteKind{"clustered_small", 16, 200, 210, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NearestColourFinderTest, SixteenColourTableAgreesWithTheScanOnEveryColour) {
  const std::vector<Rgb>& palette = SixteenColourPalette();
  const NearestColourFinder finder(palette);
  for (int red = 0; red < 256; ++red)
    for (int green = 0; green < 256; ++green)
      for (int blue = 0; blue < 256; ++blue) {
        const auto r = static_cast<std::uint8_t>(red), g = static_cast<std::uint8_t>(green),
                   b = static_cast<std::uint8_t>(blue);
        ASSERT_EQ(finder.Find(r, g, b), NearestColourByScan(palette, r, g, b)) << red << "," << green << "," << blue;
      }
}

TEST(NearestColourFinderTest, HalftonePaletteAgreesWithTheScanOnADenseSample) {
  // Half the values of each channel, alternating parity between channels, so
  // that every cell edge and every midway point between levels is crossed.
  const std::vector<Rgb>& palette = HalftonePalette();
  const NearestColourFinder finder(palette);
  for (int red = 0; red < 256; red += 2)
    for (int green = 1; green < 256; green += 2)
      for (int blue = (red / 2) % 2; blue < 256; blue += 2) {
        const auto r = static_cast<std::uint8_t>(red), g = static_cast<std::uint8_t>(green),
                   b = static_cast<std::uint8_t>(blue);
        ASSERT_EQ(finder.Find(r, g, b), NearestColourByScan(palette, r, g, b)) << red << "," << green << "," << blue;
      }
}

TEST(NearestColourFinderTest, RowLookUpMatchesSingleLookUps) {
  // Runs of one colour, alternations and a changing fourth byte.
  const std::vector<std::uint8_t> bgra = {0,   0,   255, 255, 0,  0,  255, 255, 0,   0,   255, 0,
                                          255, 255, 255, 255, 10, 10, 200, 255, 255, 255, 255, 255,
                                          0,   0,   0,   255, 0,  0,  0,   7,   120, 60,  30,  255};
  const NearestColourFinder finder(HalftonePalette());
  std::vector<std::uint8_t> indices(bgra.size() / 4);
  finder.FindBgraRow(bgra.data(), indices.size(), indices.data());
  for (std::size_t x = 0; x < indices.size(); ++x)
    EXPECT_EQ(indices[x], NearestColourByScan(HalftonePalette(), bgra[x * 4 + 2], bgra[x * 4 + 1], bgra[x * 4]))
        << "pixel " << x;
}

}  // namespace
}  // namespace ulvenar
