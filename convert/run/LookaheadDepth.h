// How many rows a run may work on at once: each slot holds one row's raw copy,
// its decoder (a process that peaks near 200 MB for a 20-megapixel raw), the
// TIFF it writes (about 60 MB there) and the writer's picture. The depth is
// the smallest of the machine's cores, the memory available now over what a
// slot may take, the free space of the temporary folder over what a slot
// keeps there, and the number of rows; never less than one.
#pragma once

#include <cstdint>
#include <string>

namespace ulvenar {

struct MachineRoom {
  unsigned cores = 1;
  std::uint64_t availableMemoryBytes = 0;
  std::uint64_t freeTemporaryBytes = 0;
};

struct LookaheadDepth {
  int slotCount = 1;
  // What each limit allowed, for the benchmark report.
  int byCores = 1;
  int byMemory = 1;
  int byTemporarySpace = 1;
  int byRows = 1;
  std::uint64_t slotMemoryBytes = 0;
  std::uint64_t slotTemporaryBytes = 0;

  // One line: the depth and the limit of each kind.
  std::string Explain() const;
};

// `largestRawBytes` is the largest source file of the run; the estimates scale
// with it (a raw file is some 2 bytes a pixel, its decoder takes about 5 times
// the file, its TIFF 1.5 times, the writer's picture 2 times).
LookaheadDepth ChooseLookaheadDepth(const MachineRoom& room, std::uint64_t largestRawBytes, int rows);

// This machine now, for a private folder at `temporaryFolder`.
MachineRoom MeasureMachineRoom(const std::string& temporaryFolder);

}  // namespace ulvenar
