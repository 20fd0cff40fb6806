/*
 * Probes the kernel directly for Landlock and for unprivileged namespaces.
 */
#include "KernelFeatures.h"

#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ulvenar::test {

int KernelLandlockAbi() {
  // With this flag the call returns the version number instead of creating a ruleset.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U /* LANDLOCK_CREATE_RULESET_VERSION */);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

bool SystemMakesUserNamespaces() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  // Tried in a child, so the caller keeps its own namespaces.
  if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {}
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ulvenar::test
