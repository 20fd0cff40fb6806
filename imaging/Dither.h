// Floyd-Steinberg error diffusion onto a fixed palette, serpentine: the top row
// is scanned left to right, the next right to left, and so on. Each channel's
// error (the value after its carried error, limited to 0..255, minus the chosen
// entry) goes 7/16 to the next pixel in scan direction and 3/16, 5/16, 1/16 to
// the pixels below-behind, below and below-ahead; shares that fall outside the
// picture are dropped. Only one row of carried errors is kept, so a picture can
// be mapped row by row as it is written.
#pragma once

#include <cstdint>
#include <vector>

#include "NearestColour.h"

namespace ulvenar {

class FloydSteinbergDitherer {
 public:
  // The finder must outlive the ditherer; its palette is the one mapped to.
  FloydSteinbergDitherer(std::int32_t width, const NearestColourFinder& finder);

  // Maps the next row, rows coming top first: `width` pixels of 4 bytes (blue,
  // green, red, ignored) in, one palette index per pixel out, left to right.
  void MapRow(const std::uint8_t* bgra, std::uint8_t* indices);

 private:
  std::int32_t width_;
  const NearestColourFinder& finder_;
  std::vector<Rgb> palette_;
  bool leftToRight_ = true;
  // Errors in sixteenths, three channels per pixel, one spare pixel at each end
  // so the shares at the edges need no test: those of the row being mapped and
  // those gathered for the row below.
  std::vector<std::int32_t> current_;
  std::vector<std::int32_t> below_;
};

}  // namespace ulvenar
