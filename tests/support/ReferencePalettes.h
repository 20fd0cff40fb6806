// The two fixed colour tables as the BMP format's users know them, written
// out here apart from the program's own, and the nearest entry found the
// plain way: what tests judge the program's palettes and their use against.
#pragma once

#include <cstdint>
#include <vector>

#include "Rgb.h"

namespace ulvenar::test {

// The 16 colours of a 4-bit file, in entry order.
inline std::vector<Rgb> ReferenceSixteenColours() {
  return {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
          {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
          {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
}

// The 256 colours of an 8-bit file: ten fixed colours, the 6x6x6 cube in
// steps of 51 (red slowest), twenty greys between the cube's own, ten more
// fixed colours.
inline std::vector<Rgb> ReferenceHalftone() {
  std::vector<Rgb> table = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                            {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
  const std::uint8_t levels[6] = {0, 51, 102, 153, 204, 255};
  for (const std::uint8_t red : levels)
    for (const std::uint8_t green : levels)
      for (const std::uint8_t blue : levels) table.push_back({red, green, blue});
  for (const std::uint8_t grey :
       {10, 20, 31, 41, 61, 71, 82, 92, 112, 122, 133, 143, 163, 173, 184, 194, 214, 224, 235, 245})
    table.push_back({grey, grey, grey});
  const std::vector<Rgb> last = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                                 {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
  table.insert(table.end(), last.begin(), last.end());
  return table;
}

// The entry nearest in squared RGB distance; of equals, the first.
inline int ReferenceNearestEntry(const std::vector<Rgb>& table, int red, int green, int blue) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    const long dr = table[i].red - red, dg = table[i].green - green, db = table[i].blue - blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace ulvenar::test
