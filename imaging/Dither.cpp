#include "Dither.h"

#include <algorithm>

namespace ulvenar {

namespace {

// The carried error is kept exactly, in sixteenths, as the sum of every share
// a pixel received, and rounded once when it is applied: to the nearest whole
// unit, halves away from zero, so dark and light errors are treated alike.
int RoundSixteenths(std::int32_t sixteenths) { return (sixteenths + 8 - (sixteenths < 0 ? 1 : 0)) >> 4; }

int Limit(int value) { return std::clamp(value, 0, 255); }

}  // namespace

FloydSteinbergDitherer::FloydSteinbergDitherer(std::int32_t width, const NearestColourFinder& finder)
    : width_(width),
      finder_(finder),
      palette_(finder.Palette()),
      current_((static_cast<std::size_t>(width) + 2) * 3, 0),
      below_((static_cast<std::size_t>(width) + 2) * 3, 0) {}

void FloydSteinbergDitherer::MapRow(const std::uint8_t* bgra, std::uint8_t* indices) {
  std::fill(below_.begin(), below_.end(), 0);
  const std::int32_t step = leftToRight_ ? 1 : -1;
  std::int32_t x = leftToRight_ ? 0 : width_ - 1;

  // Neighbouring colours repeat in flat areas; the same colour finds the same entry.
  int lastRed = -1, lastGreen = -1, lastBlue = -1, lastIndex = 0;
  for (std::int32_t n = 0; n < width_; ++n, x += step) {
    const std::uint8_t* pixel = bgra + static_cast<std::size_t>(x) * 4;
    std::int32_t* here = &current_[(static_cast<std::size_t>(x) + 1) * 3];
    const int red = Limit(pixel[2] + RoundSixteenths(here[0]));
    const int green = Limit(pixel[1] + RoundSixteenths(here[1]));
    const int blue = Limit(pixel[0] + RoundSixteenths(here[2]));

    if (red != lastRed || green != lastGreen || blue != lastBlue) {
      lastIndex = finder_.Find(static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                               static_cast<std::uint8_t>(blue));
      lastRed = red;
      lastGreen = green;
      lastBlue = blue;
    }
    indices[x] = static_cast<std::uint8_t>(lastIndex);
    const Rgb& chosen = palette_[lastIndex];
    const std::int32_t error[3] = {red - chosen.red, green - chosen.green, blue - chosen.blue};

    std::int32_t* ahead = here + static_cast<std::ptrdiff_t>(3) * step;
    std::int32_t* under = &below_[(static_cast<std::size_t>(x) + 1) * 3];
    for (int c = 0; c < 3; ++c) {
      ahead[c] += 7 * error[c];
      under[c - 3 * step] += 3 * error[c];
      under[c] += 5 * error[c];
      under[c + 3 * step] += error[c];
    }
  }
  current_.swap(below_);
  leftToRight_ = !leftToRight_;
}

}  // namespace ulvenar
