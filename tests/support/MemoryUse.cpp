/*
 * Measures this process's resident memory, and polls it from a background thread to end a process
 * that grows too far.
 */
#include "MemoryUse.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ulvenar::test {

std::uint64_t ResidentBytes() {
  // The first two fields count pages, hence the multiplication by the page size.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void StartMemoryWatchdog(std::uint64_t limit, const ReportToParent& report) {
  const std::uint64_t baseline = ResidentBytes();
  // Captured by value, because the detached thread outlives this call.
  std::thread([baseline, limit, report] {
    for (;;) {
      const std::uint64_t resident = ResidentBytes();
      if (resident > baseline + limit) {
        report("stopped", std::to_string(resident >> 20) + " MiB resident");
        // Ends the whole process from this thread, even while another is blocked.
        _exit(3);
      }
      // Often enough that a runaway allocation is caught well before the machine runs short.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }).detach();
}

}  // namespace ulvenar::test
