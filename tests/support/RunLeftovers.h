// What a finished conversion run leaves behind, seen from outside: the
// processes it started, the files in its private temporary folder and in the
// output folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ulvenar::test {

// The folder of the bundled decoder, ending in "/": what a run gets as appDir.
std::string BundledDecoderFolder();

struct ChildProcess {
  pid_t pid = 0;
  char state = '?';  // 'Z': ended but not reaped
  std::string exe;   // empty when unreadable (a zombie has none)

  bool operator==(const ChildProcess&) const = default;
};

void PrintTo(const ChildProcess& child, std::ostream* os);

// Every process whose parent is `parent`, whether it runs or waits to be reaped.
std::vector<ChildProcess> ChildProcessesOf(pid_t parent);

// The private temporary folders of process `pid` in $TMPDIR (else /tmp):
// the "ulvenar-<pid>-*" folders a run makes, as seen from outside it.
std::vector<std::string> PrivateFoldersOf(pid_t pid);

// Every name in `folder` and, at any depth, in the folders inside it
// ("slot-*/name"; a folder is named before what it holds). A finished run
// leaves its private folder empty: its slots' folders go, placeholders and all.
std::vector<std::string> NamesInFolder(const std::string& folder);

// Paths below `folder`, at any depth, of the ".ulvenar-*.part" files a writer
// uses until its rename.
std::vector<std::string> PartialOutputsBelow(const std::string& folder);

}  // namespace ulvenar::test
