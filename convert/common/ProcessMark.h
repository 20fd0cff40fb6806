// Names that say which process made them: "<pid>-<start time>", the start
// time being field 22 of /proc/<pid>/stat (clock ticks since boot). A file or
// folder so named by a program that was killed (or lost its power) can be
// told from one of a program still running, and removed by the next one: its
// process is gone, or its pid now belongs to a process started at another time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ulvenar {

struct ProcessMark {
  pid_t pid = 0;
  std::uint64_t startTime = 0;
};

// When process `pid` started, in clock ticks since boot; nothing when there
// is no such process or its /proc entry cannot be read.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

// This process's mark as text, "<pid>-<start time>"; empty where /proc
// cannot be read (then nothing it names can be told from a running one's).
std::string OwnProcessMark();

// Reads "<pid>-<start time>-" from the front of `text` (decimal digits as
// OwnProcessMark writes them: no sign, no leading zero) and drops it there;
// nothing, `text` as it was, for anything else.
std::optional<ProcessMark> TakeProcessMark(std::string_view& text);

// Only a certain answer counts: a process whose /proc entry exists but cannot
// be read, or ends between two looks, is taken as alive.
bool ProcessGone(const ProcessMark& mark);

}  // namespace ulvenar
