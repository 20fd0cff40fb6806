// The program's private temporary folder: the decoders' raw copies and TIFFs
// live in it (DecoderSlot.h), away from the shared temporary folder, where
// derived names could be raced with a symbolic link.
//
// A private folder is named "ulvenar-<pid>-<start time>-XXXXXX" after the
// process that made it (ProcessMark.h), so that the folders of a program that
// was killed can be recognised and removed by the next one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ProcessMark.h"

namespace ulvenar {

// A fresh private folder inside $TMPDIR (else /tmp); empty on failure.
std::string CreatePrivateTempFolder();

// Removes `folder` and everything in it; symbolic links inside are removed,
// never followed. Failures are ignored.
void RemoveFolderTree(const std::string& folder) noexcept;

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

// One private folder, made when this is made (after removing the folders of
// killed programs), made anew by Renew when it has gone, and removed with
// everything in it when this is destroyed.
class PrivateTempFolder {
 public:
  PrivateTempFolder();
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  // Empty when no folder could be made.
  const std::string& Path() const { return path_; }
  // A temp cleaner may have removed the folder since the last run, and
  // whatever now has its name is nothing to write into: makes a new one
  // unless the folder is still our own 0700 directory.
  void Renew();

 private:
  std::string path_;
};

}  // namespace ulvenar
