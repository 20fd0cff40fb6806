/*
 * Turns a measurement of the machine into the number of rows a run may hold at once.
 * MeasureMachineRoom reads the cores, the memory and the free disk space, ChooseLookaheadDepth
 * divides them by an estimate for one slot, and Explain prints every limit beside the result.
 * Nothing is kept between calls.
 */
#include "LookaheadDepth.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "AvailableMemory.h"
#include "ParallelDeflate.h"

namespace ulvenar {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The cap of 1 << 20 keeps a huge quotient inside an int. A zero divisor gives the same cap, so it
// reads as no limit.
int Quotient(std::uint64_t room, std::uint64_t perSlot) {
  if (perSlot == 0) return 1 << 20;
  return static_cast<int>(std::min<std::uint64_t>(room / perSlot, 1 << 20));
}

}  // namespace

std::string LookaheadDepth::Explain() const {
  return std::to_string(slotCount) + " slot(s): cores allow " + std::to_string(byCores) + ", memory " +
         std::to_string(byMemory) + " (" + std::to_string(slotMemoryBytes / kMiB) + " MiB a slot), temporary space " +
         std::to_string(byTemporarySpace) + " (" + std::to_string(slotTemporaryBytes / kMiB) + " MiB a slot), rows " +
         std::to_string(byRows);
}

LookaheadDepth ChooseLookaheadDepth(const MachineRoom& room, std::uint64_t largestRawBytes, int rows) {
  const std::uint64_t raw = std::max<std::uint64_t>(largestRawBytes, 1);
  LookaheadDepth depth;
  // Decoder and writer, with room for a raw file compressed better than usual.
  depth.slotMemoryBytes = 8 * raw + 64 * kMiB;
  // The raw copy and its TIFF.
  depth.slotTemporaryBytes = 3 * raw + 16 * kMiB;
  depth.byCores = static_cast<int>(std::max(room.cores, 1u));
  depth.byMemory = Quotient(room.availableMemoryBytes, depth.slotMemoryBytes);
  depth.byTemporarySpace = Quotient(room.freeTemporaryBytes, depth.slotTemporaryBytes);
  depth.byRows = std::max(rows, 1);
  // With a 40 MiB raw a slot takes 384 MiB of memory and 136 MiB of disk, so 8 cores, 4096 MiB,
  // 1024 MiB and 100 rows give min(8, 10, 7, 100) = 7. The outer max matters when memory or disk
  // has no room for even one slot.
  depth.slotCount = std::max(1, std::min({depth.byCores, depth.byMemory, depth.byTemporarySpace, depth.byRows}));
  return depth;
}

MachineRoom MeasureMachineRoom(const std::string& temporaryFolder) {
  MachineRoom room;
  room.cores = EveryCore();
  room.availableMemoryBytes = AvailableMemoryBytes();
  struct statvfs disk = {};
  // If statvfs fails, the free space stays 0 and the depth falls to one slot.
  if (::statvfs(temporaryFolder.c_str(), &disk) == 0)
    room.freeTemporaryBytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  return room;
}

}  // namespace ulvenar
