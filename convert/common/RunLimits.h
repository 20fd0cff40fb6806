// The bounds a run holds its decoders and writers to. A raw file comes from
// anywhere and the decoder is an old C parser: a crafted file must not make
// it, or the writer that reads what it wrote, run, grow or write without end.
// The kernel enforces the CPU time, the address space and the file size
// (DecoderSandbox.h, WriterSandbox.h); the run enforces the decoder's wait.
#pragma once

#include <chrono>
#include <cstdint>

namespace ulvenar {

struct RunLimits {
  // CPU time the kernel allows a decoder. A decoder spinning on the CPU is
  // ended by the kernel before the run's wait gives up on it, so it ends as a
  // crash the run can tell, not as a timeout.
  std::chrono::seconds decoderCpu{240};
  // How long the run waits for a decoder that neither ends nor spins (a
  // decoder blocked for ever); then it is killed and counts as failed.
  std::chrono::milliseconds decoderWait{std::chrono::seconds(300)};
  // The memory guard: a decoder may map this much plus this many times its
  // raw file (a real decode needs some ten times the file), and write a TIFF
  // of at most this much plus this many times the file (a TIFF is at most a
  // few times the raw).
  std::uint64_t decoderMemoryBytes = std::uint64_t{512} << 20;
  std::uint64_t decoderMemoryPerRawByte = 32;
  std::uint64_t decoderFileBytes = std::uint64_t{64} << 20;
  std::uint64_t decoderFilePerRawByte = 16;
  // A one-gigapixel TIFF is 3 GiB: nothing real is larger.
  std::uint64_t decoderFileCeilingBytes = (std::uint64_t{3} << 30) + (std::uint64_t{1} << 20);
  // The writer's: CPU time as the decoder's, and this much address space
  // plus this many times the TIFF (the picture holds four bytes for the
  // TIFF's three, an encoder's buffers and a PNG's threads the rest).
  std::chrono::seconds writerCpu{240};
  std::uint64_t writerMemoryBytes = std::uint64_t{1} << 30;
  std::uint64_t writerMemoryPerTiffByte = 8;
};

inline constexpr RunLimits kRunLimits{};
static_assert(kRunLimits.decoderCpu < kRunLimits.decoderWait,
              "a spinning decoder must meet its CPU limit before the run's wait ends");

}  // namespace ulvenar
