#include "NearestColour.h"

#include <algorithm>
#include <unordered_set>

namespace ulvenar {

namespace {

constexpr int kCoarseBits = 4;  // coarse cells: 16 levels a side, 16^3 of them
constexpr int kFineBits = 2;    // fine cells: 4 levels a side, 64^3 of them
constexpr int kCoarsePerChannel = 256 >> kCoarseBits;
constexpr int kFinePerChannel = 256 >> kFineBits;
constexpr int kRecentBits = 16;  // 256 KB of answers: stays in the L2 cache

// A fine cell's state: 0 until built; else one of
constexpr std::uint32_t kSingle = 1u << 31;     // | the index: the answer for the whole cell
constexpr std::uint32_t kUseCoarse = 1u << 30;  // too many candidates: search the coarse cell's list
// or, for 2 to kMaxFineCandidates candidates, 1 + the number of the cell's
// block of kMaxFineCandidates entries in fineCandidates_.
constexpr std::size_t kMaxFineCandidates = 4;

std::uint32_t PackColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint32_t>(red) << 16 | static_cast<std::uint32_t>(green) << 8 | blue;
}

// Multiplicative hashing spreads neighbouring colours over the whole cache.
std::uint32_t RecentSlot(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> (32 - kRecentBits); }

unsigned CellIndex(unsigned red, unsigned green, unsigned blue, unsigned perChannel) {
  return (red * perChannel + green) * perChannel + blue;
}

int Square(int value) { return value * value; }

// Squared distances from an entry to the nearest and the farthest colour of a
// cell that spans `span` + 1 levels from `low` in each channel.
struct CellBounds {
  std::uint32_t lower, upper;
};

int NearestOffset(int value, int low, int high) { return value < low ? low - value : value > high ? value - high : 0; }
int FarthestOffset(int value, int low, int high) { return std::max(value - low, high - value); }

CellBounds BoundsOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue, int lowRed, int lowGreen, int lowBlue,
                    int span) {
  return {static_cast<std::uint32_t>(Square(NearestOffset(red, lowRed, lowRed + span)) +
                                     Square(NearestOffset(green, lowGreen, lowGreen + span)) +
                                     Square(NearestOffset(blue, lowBlue, lowBlue + span))),
          static_cast<std::uint32_t>(Square(FarthestOffset(red, lowRed, lowRed + span)) +
                                     Square(FarthestOffset(green, lowGreen, lowGreen + span)) +
                                     Square(FarthestOffset(blue, lowBlue, lowBlue + span)))};
}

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
  coarseStart_.assign(static_cast<std::size_t>(kCoarsePerChannel) * kCoarsePerChannel * kCoarsePerChannel, -1);
  coarseCount_.assign(coarseStart_.size(), 0);
  fineState_.assign(static_cast<std::size_t>(kFinePerChannel) * kFinePerChannel * kFinePerChannel, 0);
  // Every slot must start out as a miss: it holds a colour that hashes elsewhere.
  // Colour 0 hashes to slot 0, so slot 0 gets colour 1 and every other slot colour 0.
  recent_.assign(std::size_t{1} << kRecentBits, 0);
  recent_[RecentSlot(0)] = PackColour(0, 0, 1) << 8;
}

void NearestColourFinder::BuildCoarseCell(unsigned cell) const {
  const int lowRed = static_cast<int>(cell / (kCoarsePerChannel * kCoarsePerChannel)) << kCoarseBits;
  const int lowGreen = static_cast<int>(cell / kCoarsePerChannel % kCoarsePerChannel) << kCoarseBits;
  const int lowBlue = static_cast<int>(cell % kCoarsePerChannel) << kCoarseBits;
  std::vector<Candidate> all;
  all.reserve(firstOfColour_.size());
  std::uint32_t closestUpperBound = UINT32_MAX;
  for (const std::uint8_t index : firstOfColour_) {
    const Rgb& entry = palette_[index];
    const CellBounds bounds =
        BoundsOf(entry.red, entry.green, entry.blue, lowRed, lowGreen, lowBlue, (1 << kCoarseBits) - 1);
    closestUpperBound = std::min(closestUpperBound, bounds.upper);
    all.push_back({bounds.lower, entry.red, entry.green, entry.blue, index});
  }
  // Every colour of the cell lies within closestUpperBound of some entry, so an
  // entry farther than that from the whole cell can neither win nor tie. One
  // exactly at the bound may tie and is kept.
  const auto start = static_cast<std::int32_t>(coarseCandidates_.size());
  for (const Candidate& candidate : all)
    if (candidate.lowerBound <= closestUpperBound) coarseCandidates_.push_back(candidate);
  // Nearest first lets the search stop early; equal bounds keep index order.
  std::sort(coarseCandidates_.begin() + start, coarseCandidates_.end(), [](const Candidate& a, const Candidate& b) {
    return a.lowerBound != b.lowerBound ? a.lowerBound < b.lowerBound : a.index < b.index;
  });
  coarseStart_[cell] = start;
  coarseCount_[cell] = static_cast<std::uint16_t>(coarseCandidates_.size() - static_cast<std::size_t>(start));
}

std::uint32_t NearestColourFinder::BuildFineCell(unsigned cell) const {
  const unsigned fineRed = cell / (kFinePerChannel * kFinePerChannel);
  const unsigned fineGreen = cell / kFinePerChannel % kFinePerChannel;
  const unsigned fineBlue = cell % kFinePerChannel;
  constexpr int kShift = kCoarseBits - kFineBits;
  const unsigned coarse = CellIndex(fineRed >> kShift, fineGreen >> kShift, fineBlue >> kShift, kCoarsePerChannel);
  if (coarseStart_[coarse] < 0) BuildCoarseCell(coarse);
  // The fine cell lies inside the coarse one, so its nearest entries are among
  // the coarse candidates, and the same pruning applies to them alone.
  const Candidate* const first = coarseCandidates_.data() + coarseStart_[coarse];
  const Candidate* const end = first + coarseCount_[coarse];
  const int lowRed = static_cast<int>(fineRed) << kFineBits;
  const int lowGreen = static_cast<int>(fineGreen) << kFineBits;
  const int lowBlue = static_cast<int>(fineBlue) << kFineBits;
  constexpr int kSpan = (1 << kFineBits) - 1;
  std::uint32_t closestUpperBound = UINT32_MAX;
  for (const Candidate* c = first; c != end; ++c)
    closestUpperBound =
        std::min(closestUpperBound, BoundsOf(c->red, c->green, c->blue, lowRed, lowGreen, lowBlue, kSpan).upper);
  Entry kept[kMaxFineCandidates];
  std::size_t keptCount = 0;
  std::uint32_t state = 0;
  for (const Candidate* c = first; c != end && state == 0; ++c) {
    if (BoundsOf(c->red, c->green, c->blue, lowRed, lowGreen, lowBlue, kSpan).lower > closestUpperBound) continue;
    if (keptCount == kMaxFineCandidates)
      state = kUseCoarse;
    else
      kept[keptCount++] = {c->red, c->green, c->blue, c->index};
  }
  if (state == 0 && keptCount == 1) state = kSingle | kept[0].index;
  if (state == 0) {
    // Searched in index order with a strict comparison: ties go to the lower
    // index. Short lists are padded with copies of their last entry, which can
    // never beat it, so that every search looks at exactly four entries.
    for (std::size_t i = 1; i < keptCount; ++i)
      for (std::size_t j = i; j > 0 && kept[j - 1].index > kept[j].index; --j) std::swap(kept[j - 1], kept[j]);
    for (std::size_t i = keptCount; i < kMaxFineCandidates; ++i) kept[i] = kept[keptCount - 1];
    state = static_cast<std::uint32_t>(fineCandidates_.size() / kMaxFineCandidates) + 1;
    fineCandidates_.insert(fineCandidates_.end(), kept, kept + kMaxFineCandidates);
  }
  fineState_[cell] = state;
  return state;
}

int NearestColourFinder::SearchCoarseCell(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
  const unsigned coarse = CellIndex(red >> kCoarseBits, green >> kCoarseBits, blue >> kCoarseBits, kCoarsePerChannel);
  const Candidate* candidate = coarseCandidates_.data() + coarseStart_[coarse];
  const Candidate* const end = candidate + coarseCount_[coarse];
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

int NearestColourFinder::SearchFineBlock(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                         std::uint32_t fineState) const {
  const Entry* const entries = fineCandidates_.data() + std::size_t{fineState - 1} * kMaxFineCandidates;
  int best = entries[0].index;
  int bestDistance = Square(entries[0].red - red) + Square(entries[0].green - green) + Square(entries[0].blue - blue);
  for (std::size_t i = 1; i < kMaxFineCandidates; ++i) {
    const Entry& entry = entries[i];
    const int distance = Square(entry.red - red) + Square(entry.green - green) + Square(entry.blue - blue);
    best = distance < bestDistance ? entry.index : best;
    bestDistance = std::min(distance, bestDistance);
  }
  return best;
}

int NearestColourFinder::Find(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
  if (fineState_.empty()) return NearestColourByScan(palette_, red, green, blue);
  const unsigned fine = CellIndex(red >> kFineBits, green >> kFineBits, blue >> kFineBits, kFinePerChannel);
  std::uint32_t state = fineState_[fine];
  if (state == 0) state = BuildFineCell(fine);
  if (state & kSingle) return static_cast<int>(state & 0xFF);
  if (!(state & kUseCoarse)) return SearchFineBlock(red, green, blue, state);
  // Only the long coarse lists are worth remembering answers for.
  const std::uint32_t colour = PackColour(red, green, blue);
  std::uint32_t& slot = recent_[RecentSlot(colour)];
  if (slot >> 8 == colour) return static_cast<int>(slot & 0xFF);
  const int index = SearchCoarseCell(red, green, blue);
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
