// The palette entry nearest to a colour: the smallest squared difference of red,
// green and blue, the lowest index among equals. NearestColourFinder gives the
// same answer as NearestColourByScan for every colour, only faster.
//
// How the finder stays exact without scanning the palette per colour: the
// colour cube is cut into 16x16x16 cells; for each cell, built the first time a
// colour falls into it, the candidates are the entries whose smallest possible
// distance to the cell does not exceed the largest distance of the entry that is
// surely closest to all of the cell. No other entry can be nearest or tie for
// nearest. Answers are also kept in a small cache keyed by the exact colour.
// Find() is const but fills those caches: one finder serves one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Rgb.h"

namespace ulvenar {

// The reference: a plain scan of the whole palette.
int NearestColourByScan(const std::vector<Rgb>& palette, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

class NearestColourFinder {
 public:
  // palette holds 1 to 256 entries (an empty palette answers 0, as the scan does).
  explicit NearestColourFinder(std::vector<Rgb> palette);

  int Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;
  const std::vector<Rgb>& Palette() const { return palette_; }

  // Find() for `count` pixels of blue, green, red and a fourth byte, written to
  // `indices`; runs of one colour cost a single look-up.
  void FindBgraRow(const std::uint8_t* bgra, std::size_t count, std::uint8_t* indices) const;

 private:
  struct Candidate {
    std::uint32_t lowerBound;  // smallest squared distance from the cell to this entry
    std::uint8_t red, green, blue, index;
  };
  int FindUncached(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;
  void BuildCell(unsigned cell) const;

  std::vector<Rgb> palette_;
  std::vector<std::uint8_t> firstOfColour_;  // entry indices, later duplicates left out
  mutable std::vector<std::uint32_t> recent_;  // colour << 8 | index, direct-mapped
  mutable std::vector<std::int32_t> cellStart_;  // into candidates_; -1 until built
  mutable std::vector<std::uint16_t> cellCount_;
  mutable std::vector<Candidate> candidates_;
};

}  // namespace ulvenar
