// The writer program confines itself as its first act, once its libraries
// are loaded and before it reads a byte of the decoder's TIFF: it is handed
// that TIFF and the output's temporary file open, and needs nothing else.
//   - limits: memory (address space) and CPU time, no core dumps;
//   - no_new_privs;
//   - the file namespace, where the run uses it: a root with nothing in it,
//     and no network;
//   - Landlock granting nothing: no file of any kind, and where the kernel
//     offers it no TCP, no signal outside, no abstract socket;
//   - a system-call filter (SyscallFilter.h) with no open, socket, exec or
//     fork: threads of its own only, for the PNG writer's deflate.
#pragma once

#include <cstdint>

#include "Landlock.h"

namespace ulvenar {

struct WriterPolicy {
  int landlockAbiCap = kNewestLandlockAbi;
  bool fileNamespace = true;
  bool filter = true;
  std::uint64_t memoryBytes = 0;  // 0: no limit of ours
  std::uint64_t cpuSeconds = 0;   // 0: no limit of ours
};

struct WriterConfinement {
  int landlockAbi = 0;
  bool namespaceConfined = false;
  bool filterInstalled = false;
  bool limitsSet = false;
  int error = 0;  // an errno: the confinement could not be completed, and the writer must not go on
};

// Must be called while the process has one thread.
WriterConfinement ConfineWriter(const WriterPolicy& policy) noexcept;

}  // namespace ulvenar
