// Makes one system call fail with a chosen errno in the calling process, from
// outside the code under test: a seccomp filter that answers that call with
// the error without running it and lets every other call through. The filter
// cannot be removed and is inherited by every thread and child made after it,
// so it belongs in a forked child (RunInChild) that ends after its check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ulvenar::test {

// Narrows the failure to the calls whose argument `index` (0 for the first),
// masked with `mask`, equals `value`: the other calls of that number run as
// usual. For openat (flags are argument 2), {2, O_DIRECTORY | O_PATH,
// O_DIRECTORY} fails the opening of a folder to read it and nothing else.
struct ArgumentCondition {
  int index = 0;
  std::uint64_t mask = 0;
  std::uint64_t value = 0;
};

// Installs the filter for `syscallNumber` (a SYS_* constant), for every call
// of it or, given `when`, for those that meet it. Empty on success; otherwise
// why it could not be installed. Filters add up: each call made to fail by an
// earlier one still fails.
std::string FailSystemCallWith(long syscallNumber, int error, std::optional<ArgumentCondition> when = std::nullopt);

// Makes every open of an unnamed file (O_TMPFILE) fail with `error`: as on a
// file system that makes none (FAT, FUSE: EOPNOTSUPP), or a folder that
// refuses new files (EACCES). Empty on success, as above.
std::string RefuseUnnamedFiles(int error);

}  // namespace ulvenar::test
