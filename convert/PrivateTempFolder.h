// The program's private temporary folder and the names drawn inside it.
//
// A private folder is named "ulvenar-<pid>-<start time>-XXXXXX" after the
// process that made it (the start time is field 22 of /proc/<pid>/stat, clock
// ticks since boot), so that the folders of a program that was killed can be
// recognised and removed by the next one: a folder whose process is gone, or
// whose pid now belongs to a process started at another time, is abandoned.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ulvenar {

// A fresh private folder inside $TMPDIR (else /tmp); empty on failure.
std::string CreatePrivateTempFolder();

// Inside `folder`: creates "~~" + hex digits + ".tmp" exclusively as a
// placeholder, changes its extension to `suffix` and returns that path,
// drawing again while a file of the derived name exists. Empty on failure.
std::string MakeTempFileName(const std::string& folder, const std::string& suffix);

// MakeTempFileName with the placeholder numbers taken from `drawNumber`
// instead of a random source, so that tests can force collisions. Gives up
// (empty result) after a fixed number of attempts, or at once when the folder
// refuses a new file for any reason other than the name being taken.
std::string MakeTempFileName(const std::string& folder, const std::string& suffix,
                             const std::function<std::uint32_t()>& drawNumber);

// Removes `folder` and everything in it; symbolic links inside are removed,
// never followed. Failures are ignored.
void RemoveFolderTree(const std::string& folder) noexcept;

// When process `pid` started, in clock ticks since boot; nothing when there
// is no such process or its /proc entry cannot be read.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

// True only when `folder` is itself a directory (not a link to one), owned by
// this process's user, with mode 0700: a folder we may keep writing into.
bool IsOwnPrivateFolder(const std::string& folder) noexcept;

// Removes from $TMPDIR (else /tmp) every private folder left by a process
// that is gone. Only entries named exactly as private folders are named, that
// are real directories and belong to this user, are considered; everything
// else there, and the folders of running processes, is left alone. Does
// nothing when this process's own start time cannot be read (no /proc), since
// then no process could be told alive.
void RemoveAbandonedPrivateFolders() noexcept;

}  // namespace ulvenar
