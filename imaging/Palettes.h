// The two fixed colour tables of the BMP writer.
//
// SixteenColourPalette: the 16-colour table, entries 0 to 15:
//   black, dark red, dark green, dark yellow, dark blue, dark magenta, dark
//   cyan, grey (128), silver (192), red, green, yellow, blue, magenta, cyan,
//   white. It is used as it stands; there is no hardware palette to follow.
//
// HalftonePalette: our own 256-entry halftone palette, the same in every run:
//   0..9     the first ten static system colours: black, 128/0/0, 0/128/0,
//            128/128/0, 0/0/128, 128/0/128, 0/128/128, 192/192/192,
//            192/220/192, 166/202/240;
//   10..225  a 6x6x6 colour cube with the levels 0, 51, 102, 153, 204, 255;
//            entry 10 + 36*r + 6*g + b has red level r, green g, blue b;
//   226..245 twenty greys between the cube's six greys, four in each gap of
//            51 (51k + 10, 20, 31, 41 for k = 0..4), so that grey pictures keep
//            steps of about ten levels instead of fifty;
//   246..255 the last ten static system colours: 255/251/240, 160/160/164,
//            128/128/128, red, green, yellow, blue, magenta, cyan, white.
// Colours present twice (black, white, the primaries) resolve to the lower
// entry under the nearest-colour rule.
#pragma once

#include <vector>

#include "Rgb.h"

namespace ulvenar {

const std::vector<Rgb>& SixteenColourPalette();
const std::vector<Rgb>& HalftonePalette();

}  // namespace ulvenar
