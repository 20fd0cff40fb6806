// The palette entry nearest to a colour: the smallest squared difference of red,
// green and blue, the lowest index among equals. NearestColourFinder gives the
// same answer as NearestColourByScan for every colour, only faster.
//
// How the finder stays exact without scanning the palette per colour: the
// colour cube is cut into cells, and for each cell the candidates are the
// entries whose smallest possible distance to the cell does not exceed the
// largest distance of the entry that is surely closest to all of the cell; no
// other entry can be nearest or tie for nearest. Coarse cells (16 levels a
// side) take their candidates from the palette, fine cells (4 levels) from
// their coarse cell, and most fine cells end with a single candidate, which is
// then the answer for all their 64 colours; the others keep up to four. Cells
// are built the first time a colour falls into them. Answers found in a coarse
// cell's longer list are also kept in a small cache keyed by the exact colour.
// Find() is const but fills those tables: one finder serves one thread.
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
    std::uint32_t lowerBound;  // smallest squared distance from the coarse cell to this entry
    std::uint8_t red, green, blue, index;
  };
  struct Entry {
    std::uint8_t red, green, blue, index;
  };
  int SearchCoarseCell(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;
  int SearchFineBlock(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint32_t fineState) const;
  void BuildCoarseCell(unsigned cell) const;
  std::uint32_t BuildFineCell(unsigned cell) const;

  std::vector<Rgb> palette_;
  std::vector<std::uint8_t> firstOfColour_;        // entry indices, later duplicates left out
  mutable std::vector<std::int32_t> coarseStart_;  // into coarseCandidates_; -1 until built
  mutable std::vector<std::uint16_t> coarseCount_;
  mutable std::vector<Candidate> coarseCandidates_;
  mutable std::vector<std::uint32_t> fineState_;  // 0 until built; see BuildFineCell
  mutable std::vector<Entry> fineCandidates_;
  mutable std::vector<std::uint32_t> recent_;  // colour << 8 | index, direct-mapped
};

}  // namespace ulvenar
