#include "NearestColour.h"

namespace ulvenar {

int NearestColourByScan(const std::vector<Rgb>& palette, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  int best = 0;
  int bestDistance = 1 << 30;
  for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
    const int dr = palette[i].red - red;
    const int dg = palette[i].green - green;
    const int db = palette[i].blue - blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

NearestColourFinder::NearestColourFinder(std::vector<Rgb> palette) : palette_(std::move(palette)) {}

// Plain scan for now; to be replaced by an exact accelerated search.
int NearestColourFinder::Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
  return NearestColourByScan(palette_, red, green, blue);
}

}  // namespace ulvenar
