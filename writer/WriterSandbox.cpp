#include "WriterSandbox.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "FileNamespace.h"
#include "ResourceLimits.h"
#include "SyscallFilter.h"

namespace ulvenar {
namespace {

// The namespace's scratch root covers an existing folder for a moment.
const char* SetupFolder() {
  struct stat info = {};
  for (const char* folder : {"/tmp", "/var/tmp", "/dev"})
    if (::stat(folder, &info) == 0 && S_ISDIR(info.st_mode)) return folder;
  return "/";
}

}  // namespace

WriterConfinement ConfineWriter(const WriterPolicy& policy) noexcept {
  WriterConfinement confined;
  bool limited = NarrowResourceLimit(RLIMIT_CORE, 0);
  if (policy.cpuSeconds > 0) limited = NarrowResourceLimit(RLIMIT_CPU, policy.cpuSeconds) && limited;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's runtime reserves far more address space than any picture.
  if (policy.memoryBytes > 0) limited = NarrowResourceLimit(RLIMIT_AS, policy.memoryBytes) && limited;
#endif
  confined.limitsSet = limited;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    confined.error = errno;
    return confined;
  }
  if (policy.fileNamespace) {
    static const FileNamespace nothing({}, "", "", SetupFolder());
    const FileNamespace::Entered entered = nothing.Enter();
    if (entered == FileNamespace::Entered::Failed) {
      confined.error = errno != 0 ? errno : EPERM;
      return confined;
    }
    confined.namespaceConfined = entered == FileNamespace::Entered::Yes;
  }
  confined.landlockAbi = RestrictWithLandlock(policy.landlockAbiCap, nullptr, 0);
  if (policy.filter) {
    sock_filter statements[kMaxFilterLength];
    const std::size_t length = WriteWriterSyscallFilter(::getpid(), statements);
    sock_fprog filter{static_cast<unsigned short>(length), statements};
    // Where the kernel has no seccomp the writer works under the other layers, as the decoder does.
    confined.filterInstalled = length > 0 && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
  }
  return confined;
}

}  // namespace ulvenar
