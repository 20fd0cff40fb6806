// The palette entry nearest to a colour: the smallest squared difference of red,
// green and blue, the lowest index among equals. NearestColourFinder gives the
// same answer as NearestColourByScan for every colour, only faster.
#pragma once

#include <cstdint>
#include <vector>

#include "Rgb.h"

namespace ulvenar {

// The reference: a plain scan of the whole palette.
int NearestColourByScan(const std::vector<Rgb>& palette, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

class NearestColourFinder {
 public:
  // palette holds 1 to 256 entries.
  explicit NearestColourFinder(std::vector<Rgb> palette);

  int Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;
  const std::vector<Rgb>& Palette() const { return palette_; }

 private:
  std::vector<Rgb> palette_;
};

}  // namespace ulvenar
