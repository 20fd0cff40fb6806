// How much memory this process holds, and a guard that ends it when a run
// reaches for more than a test allows: a loader that fills a picture of
// gigabytes must fail its test, not the machine.
#pragma once

#include <cstdint>

#include "ChildProcessRunner.h"

namespace ulvenar::test {

// Bytes resident now.
std::uint64_t ResidentBytes();

// The most resident memory this process has held so far, in kilobytes.
long PeakResidentKilobytes();

// For a child of RunInChild: a thread that reports "stopped" and ends the
// process with status 3 once its resident memory has grown by `limit` bytes
// beyond what it is now.
void StartMemoryWatchdog(std::uint64_t limit, const ReportToParent& report);

}  // namespace ulvenar::test
