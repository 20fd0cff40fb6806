// Makes one system call fail with a chosen errno in the calling process, from
// outside the code under test: a seccomp filter that answers that call with
// the error without running it and lets every other call through. The filter
// cannot be removed and is inherited by every thread and child made after it,
// so it belongs in a forked child (RunInChild) that ends after its check.
#pragma once

#include <string>

namespace ulvenar::test {

// Installs the filter for `syscallNumber` (a SYS_* constant). Empty on
// success; otherwise why it could not be installed.
std::string FailSystemCallWith(long syscallNumber, int error);

}  // namespace ulvenar::test
