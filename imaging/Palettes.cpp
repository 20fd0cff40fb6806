/*
 * Serves two constant colour tables, each built on the first call and then shared by reference for
 * the rest of the run; as function-local statics they are constructed once even when several
 * threads ask together.
 */
#include "Palettes.h"

#include <cstdint>

namespace ulvenar {

namespace {

std::vector<Rgb> MakeHalftonePalette() {
  std::vector<Rgb> palette;
  palette.reserve(256);
  const Rgb firstStatic[10] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                               {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
  const Rgb lastStatic[10] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                              {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
  palette.insert(palette.end(), std::begin(firstStatic), std::end(firstStatic));
  // Blue runs fastest and red slowest, which fixes each colour's index: red 2, green 0, blue 5
  // lands at 10 + 72 + 5 = 87 as 102/0/255.
  for (int red = 0; red < 6; ++red)
    for (int green = 0; green < 6; ++green)
      for (int blue = 0; blue < 6; ++blue)
        palette.push_back({static_cast<std::uint8_t>(red * 51), static_cast<std::uint8_t>(green * 51),
                           static_cast<std::uint8_t>(blue * 51)});
  // Gap 1 gives 61, 71, 82 and 92, between the cube's greys 51 and 102; the largest value, 4 * 51
  // + 41 = 245, still fits a byte.
  for (int gap = 0; gap < 5; ++gap)
    for (const int step : {10, 20, 31, 41}) {
      const auto grey = static_cast<std::uint8_t>(gap * 51 + step);
      palette.push_back({grey, grey, grey});
    }
  palette.insert(palette.end(), std::begin(lastStatic), std::end(lastStatic));
  return palette;
}

}  // namespace

const std::vector<Rgb>& SixteenColourPalette() {
  static const std::vector<Rgb> palette = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                           {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                           {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                           {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  return palette;
}

const std::vector<Rgb>& HalftonePalette() {
  static const std::vector<Rgb> palette = MakeHalftonePalette();
  return palette;
}

}  // namespace ulvenar
