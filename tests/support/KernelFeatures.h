// What this kernel and this system offer the sandbox, asked of the kernel by
// the tests themselves rather than through the program's own calls: a fault
// there must fail the rows that depend on it, not skip them.
#pragma once

namespace ulvenar::test {

// The Landlock ABI the kernel offers; 0 without Landlock.
int KernelLandlockAbi();

// Whether an unprivileged user, mount and network namespace can be made here
// (a sysctl, an AppArmor policy or a chroot can refuse it).
bool SystemMakesUserNamespaces();

}  // namespace ulvenar::test
