// A confined process's own view of the files, for kernels without Landlock
// (or with it switched off) as well as with it: an unprivileged user, mount
// and network namespace whose root holds only what the process needs. For
// the decoder, made in the child before exec: the system's libraries and the
// data the C library reads (read-only), the decoder's program (read-only),
// /dev/null and its own slot's folder (read-write). For the writer, made at
// its start once its libraries are loaded: nothing at all. The user's files,
// the other rows' slots, the program's folder and the sockets of the desktop
// (abstract ones included: the network namespace is empty) are not in it.
// The old root is detached, so nothing leads back to it, and the process
// keeps no capability in its namespace.
//
// Where the kernel refuses an unprivileged user namespace (a sysctl, an
// AppArmor policy without the program's profile, a chroot), the layer is
// not in force and the process runs under the other layers; once the
// namespace is made, any later step that fails fails the start instead, so
// that nothing runs with half a view.
#pragma once

#include <string>
#include <vector>

namespace ulvenar {

class FileNamespace {
 public:
  // Works out in this process what the child does: every path, every
  // folder and file to create, every mount. `readOnly` are the system's
  // paths (missing ones are left out; a symbolic link at the top of the tree,
  // such as /lib on a merged /usr, is made again as a link); `program` the
  // decoder, `writable` its slot's folder (either may be empty: not in the
  // view). `setupFolder`, an existing folder, is covered for a moment by the
  // scratch root the view is built in; the slot itself serves.
  FileNamespace(const std::vector<std::string>& readOnly, const std::string& program, const std::string& writable,
                const std::string& setupFolder);

  enum class Entered { Yes, Refused, Failed };
  // In the process to confine (a child between fork and exec, or a program
  // with one thread at its start): plain system calls only. Refused: the
  // kernel made no namespace (nothing changed); Failed: a step after it
  // failed, errno says why, and the process must not go on.
  Entered Enter() const noexcept;

 private:
  struct Bind {
    std::string source;  // under the old root
    std::string target;  // under the new root
    bool writable;
    bool device;  // keeps the device node usable (no nodev)
  };
  struct Link {
    std::string target;  // what the link says
    std::string path;    // under the new root
  };

  std::vector<std::string> folders_;     // to make under the new root, parents first
  std::vector<std::string> mountFiles_;  // empty files to bind files over
  std::vector<Link> links_;
  std::vector<Bind> binds_;
  std::string setupFolder_;  // where the namespace's scratch root is mounted
  std::string uidMap_;
  std::string gidMap_;
};

}  // namespace ulvenar
