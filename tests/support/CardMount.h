// Memory cards for the tests: a FAT or exFAT file system made in an image
// file and mounted through FUSE, as a card is seen where the kernel's own
// drivers are not used. FAT is served by fusefat straight from the image;
// exFAT by exfat-fuse, which wants a block device, so its image is attached
// to a loop device first (root only).
//
// The mount lasts as long as the object; every mount has a folder and a loop
// device of its own, so tests may mount cards side by side. The FUSE daemon
// runs in the foreground as a child of the thread that mounted, and is asked
// to end when that thread dies (it then unmounts), and the loop device clears
// itself once nobody holds it: a test that crashes leaves no mount behind.
// The destructor unmounts (lazily when the card is still in use), reaps the
// daemon, detaches the loop device and removes the image and its folder.
#pragma once

#include <sys/types.h>

#include <string>

#include "TestFiles.h"

namespace ulvenar::test {

enum class CardFormat { Fat, Exfat };

// Why a card of this format cannot be mounted here: a tool, /dev/fuse or the
// loop devices missing, or not permitted (not root, no CAP_SYS_ADMIN). Empty
// when it can.
std::string WhyCardCannotBeMounted(CardFormat format);

class CardMount {
 public:
  // Makes and mounts an empty card of `megabytes`. Throws std::runtime_error,
  // with the tools' own words, when that fails.
  explicit CardMount(CardFormat format, int megabytes = 64);
  ~CardMount();
  CardMount(const CardMount&) = delete;
  CardMount& operator=(const CardMount&) = delete;

  // The card's top folder, without a trailing "/".
  const std::string& Path() const { return mountPoint_; }
  std::string File(const std::string& name) const { return mountPoint_ + "/" + name; }

 private:
  void Release() noexcept;

  TempDir work_;  // the image, the mount point and the daemon's log
  std::string mountPoint_;
  std::string log_;
  int loopFd_ = -1;
  int loopNumber_ = -1;
  pid_t daemon_ = -1;
  int daemonFd_ = -1;  // a process descriptor of the daemon
};

}  // namespace ulvenar::test
