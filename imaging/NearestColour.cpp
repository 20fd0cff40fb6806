#include "NearestColour.h"

#include <algorithm>
#include <unordered_set>

namespace ulvenar {

namespace {

constexpr int kCellBits = 4;                       // 16 levels per cell and channel
constexpr int kCellsPerChannel = 256 >> kCellBits;
constexpr unsigned kCellCount = kCellsPerChannel * kCellsPerChannel * kCellsPerChannel;
constexpr int kRecentBits = 16;                    // 256 KB of answers: stays in the L2 cache

std::uint32_t PackColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint32_t>(red) << 16 | static_cast<std::uint32_t>(green) << 8 | blue;
}

// Multiplicative hashing spreads neighbouring colours over the whole cache.
std::uint32_t RecentSlot(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> (32 - kRecentBits); }

unsigned CellOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (static_cast<unsigned>(red >> kCellBits) * kCellsPerChannel + (green >> kCellBits)) * kCellsPerChannel +
         (blue >> kCellBits);
}

int Square(int value) { return value * value; }

// Distances from one channel value of an entry to the range [low, high] of a cell.
int NearestOffset(int value, int low, int high) { return value < low ? low - value : value > high ? value - high : 0; }
int FarthestOffset(int value, int low, int high) { return std::max(value - low, high - value); }

}  // namespace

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

NearestColourFinder::NearestColourFinder(std::vector<Rgb> palette) : palette_(std::move(palette)) {
  if (palette_.empty() || palette_.size() > 256) return;  // Find() falls back to the scan
  // A later copy of a colour never wins against the first one: it ties, with a higher index.
  std::unordered_set<std::uint32_t> seen;
  for (std::size_t i = 0; i < palette_.size(); ++i)
    if (seen.insert(PackColour(palette_[i].red, palette_[i].green, palette_[i].blue)).second)
      firstOfColour_.push_back(static_cast<std::uint8_t>(i));
  // Every slot must start out as a miss: it holds a colour that hashes elsewhere.
  // Colour 0 hashes to slot 0, so slot 0 gets colour 1 and every other slot colour 0.
  recent_.assign(std::size_t{1} << kRecentBits, 0);
  recent_[RecentSlot(0)] = PackColour(0, 0, 1) << 8;
  cellStart_.assign(kCellCount, -1);
  cellCount_.assign(kCellCount, 0);
}

void NearestColourFinder::BuildCell(unsigned cell) const {
  const int lowRed = static_cast<int>(cell / (kCellsPerChannel * kCellsPerChannel)) << kCellBits;
  const int lowGreen = static_cast<int>(cell / kCellsPerChannel % kCellsPerChannel) << kCellBits;
  const int lowBlue = static_cast<int>(cell % kCellsPerChannel) << kCellBits;
  const int span = (1 << kCellBits) - 1;
  std::vector<Candidate> all;
  all.reserve(firstOfColour_.size());
  std::uint32_t closestUpperBound = UINT32_MAX;
  for (const std::uint8_t index : firstOfColour_) {
    const Rgb& entry = palette_[index];
    const auto lower = static_cast<std::uint32_t>(Square(NearestOffset(entry.red, lowRed, lowRed + span)) +
                                                  Square(NearestOffset(entry.green, lowGreen, lowGreen + span)) +
                                                  Square(NearestOffset(entry.blue, lowBlue, lowBlue + span)));
    const auto upper = static_cast<std::uint32_t>(Square(FarthestOffset(entry.red, lowRed, lowRed + span)) +
                                                  Square(FarthestOffset(entry.green, lowGreen, lowGreen + span)) +
                                                  Square(FarthestOffset(entry.blue, lowBlue, lowBlue + span)));
    closestUpperBound = std::min(closestUpperBound, upper);
    all.push_back({lower, entry.red, entry.green, entry.blue, index});
  }
  // Every colour of the cell lies within closestUpperBound of some entry, so an
  // entry farther than that from the whole cell can neither win nor tie. One
  // exactly at the bound may tie and is kept.
  const auto cellStart = static_cast<std::int32_t>(candidates_.size());
  for (const Candidate& candidate : all)
    if (candidate.lowerBound <= closestUpperBound) candidates_.push_back(candidate);
  // Nearest first lets the search stop early; equal bounds keep index order.
  std::sort(candidates_.begin() + cellStart, candidates_.end(), [](const Candidate& a, const Candidate& b) {
    return a.lowerBound != b.lowerBound ? a.lowerBound < b.lowerBound : a.index < b.index;
  });
  cellStart_[cell] = cellStart;
  cellCount_[cell] = static_cast<std::uint16_t>(candidates_.size() - static_cast<std::size_t>(cellStart));
}

int NearestColourFinder::FindUncached(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
  const unsigned cell = CellOf(red, green, blue);
  if (cellStart_[cell] < 0) BuildCell(cell);
  const Candidate* candidate = candidates_.data() + cellStart_[cell];
  const Candidate* const end = candidate + cellCount_[cell];
  int best = candidate->index;
  std::uint32_t bestDistance = UINT32_MAX;
  for (; candidate != end; ++candidate) {
    // Sorted by lower bound: nothing further on can come closer. An equal bound
    // might still tie with a lower index, so only a larger one stops the search.
    if (candidate->lowerBound > bestDistance) break;
    const auto distance = static_cast<std::uint32_t>(Square(candidate->red - red) + Square(candidate->green - green) +
                                                     Square(candidate->blue - blue));
    if (distance < bestDistance || (distance == bestDistance && candidate->index < best)) {
      bestDistance = distance;
      best = candidate->index;
    }
  }
  return best;
}

int NearestColourFinder::Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
  if (recent_.empty()) return NearestColourByScan(palette_, red, green, blue);
  const std::uint32_t colour = PackColour(red, green, blue);
  std::uint32_t& slot = recent_[RecentSlot(colour)];
  if (slot >> 8 == colour) return static_cast<int>(slot & 0xFF);
  const int index = FindUncached(red, green, blue);
  slot = colour << 8 | static_cast<std::uint32_t>(index);
  return index;
}

void NearestColourFinder::FindBgraRow(const std::uint8_t* bgra, std::size_t count, std::uint8_t* indices) const {
  std::uint32_t previous = 0;
  std::uint8_t previousIndex = 0;
  bool havePrevious = false;
  for (std::size_t x = 0; x < count; ++x, bgra += 4) {
    const std::uint32_t colour = PackColour(bgra[2], bgra[1], bgra[0]);
    if (!havePrevious || colour != previous) {
      previousIndex = static_cast<std::uint8_t>(Find(bgra[2], bgra[1], bgra[0]));
      previous = colour;
      havePrevious = true;
    }
    indices[x] = previousIndex;
  }
}

}  // namespace ulvenar
