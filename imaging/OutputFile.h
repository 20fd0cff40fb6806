// The one way any writer puts bytes on disk. Bytes go to a fresh temporary
// file beside the target (same folder, so the final rename is atomic); every
// write and the close are checked, and only Commit() puts the temporary file
// in the target's place. Whatever goes wrong, the target is either the
// complete new file or exactly what it was before, and no temporary file is
// left behind.
//
// Where the file system makes unnamed files (O_TMPFILE: ext4, xfs, btrfs,
// tmpfs), the temporary file has no name at all until Commit() links it into
// the folder: a program killed meanwhile, or a power cut, leaves nothing
// behind. Elsewhere (FAT, FUSE, network shares) it is a hidden file
// ".ulvenar-<owner>-<hex>.part", where `owner` is the mark the caller names
// its files with (the process that makes them, so that the next program can
// remove the files of one that was killed; see RemoveAbandonedOutputs).
//
// A durable output (the default) has its data on the disk when Commit()
// returns true: the file's data is synced before the rename, so a power cut
// just after a reported success cannot leave an empty file where an earlier
// photo was. The folder is synced after the rename, so that the new entry
// lasts too; once the rename is done the output is complete and in place,
// and a failure of that folder sync no longer makes the commit a failure
// (FailureReason() still names it). A scratch output skips both syncs; it is
// for working copies that nobody keeps past the run.
//
// Where the file system renames onto no existing file (trixie's fusefat
// answers EEXIST, sshfs EPERM), an earlier file is replaced in steps: moved
// aside under a hidden name, ".<target's name>.ulvenar-<owner>-<hex>.old",
// the new file renamed into place, the earlier one removed; should the second
// step fail, the earlier file is put back. The target's name never holds
// anything but the earlier file or the whole new one.
//
// A replaced file's permission bits (mode & 0777) carry over to the new one
// when the target was a regular file and the file system can store them; a
// new file gets 0666 less the umask. Where the file system keeps no modes
// (FAT, exFAT, some network shares: fchmod answers EPERM, ENOSYS, EOPNOTSUPP
// or ENOTSUP) the new file has the mode the file system gives every file and
// the write goes on; any other fchmod failure fails the write.
//
// An output opened with a StopFlag is abandoned once the flag is raised (the
// program is ending): Open() fails, every Write() fails at once and Commit()
// fails, removing its temporary file and leaving its target as it was. An
// encoder therefore stops at its next write and no half file stays.
//
// After a false, FailureReason() says which step failed and why, in the
// system's words; after a true Commit() it is empty unless the folder sync
// after the rename failed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ByteSink.h"
#include "DescriptorSink.h"
#include "StopFlag.h"

namespace ulvenar {

enum class Durability { Durable, Scratch };

class OutputFile final : public ByteSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile() override;

  // Creates the temporary file in the target's folder. False when that folder
  // does not exist or cannot be written, or `stop` is raised. `stop`, when
  // given, must outlive the output.
  bool Open(const std::string& targetPath, Durability durability = Durability::Durable, const StopFlag* stop = nullptr,
            const std::string& owner = {});
  bool Write(const void* data, std::size_t size) override;
  // Appends everything `sourceFd` holds from its current offset on, copied in
  // the kernel where the file systems allow (copy_file_range), else read and
  // written. False on any failure, as for Write().
  bool WriteAllOf(int sourceFd);
  // The first half of Commit(), for an output made now and put in place later
  // (on another thread even): flushes, takes over the target's permission
  // bits, syncs (durable only) and closes (an unnamed file stays open until
  // it is linked). The output is then complete under its temporary name.
  // False, with the temporary file removed, on failure.
  bool Finish();
  // Finishes unless Finish() was called, then renames into place and syncs
  // the folder. In full: flushes, takes over the target's permission bits, syncs (durable only),
  // closes and renames into place, then syncs the folder (durable only; a file
  // system that cannot sync a folder, answering EINVAL, ENOTSUP, EOPNOTSUPP or
  // ENOSYS, is let be, and so is a folder we may not read). False, with the temporary
  // file removed and the target untouched, if any step before the rename
  // failed or any write had failed. True once the rename has put the new file
  // in place, even when the folder sync after it fails (an error such as EIO):
  // the new file is complete and its data on the disk, only its entry may not
  // survive a power cut, and FailureReason() says "fsync folder: ..." (or
  // "remove the earlier file: ...", for a replaced file left under its hidden name).
  bool Commit();

  // The first failure since Open() began: the failing call and the system's
  // text ("open: Permission denied", "write: No space left on device",
  // "fdatasync: Input/output error", "rename: Is a directory"; the folder's
  // steps are "open folder" and "fsync folder", the latter after a commit that
  // succeeded), "abandoned" once its stop flag was raised, or "not open".
  // Empty while nothing has failed.
  std::string FailureReason() const;

  // The temporary file's name; empty while it is an unnamed file.
  const std::string& TemporaryPath() const { return tempPath_; }
  // The temporary file, open for writing, for a writer in another process to
  // write the bytes into (Finish() and Commit() then as ever); -1 when it is
  // not open.
  int Descriptor() const { return fd_; }

 private:
  // For a file system that renames onto no existing file: the target moved
  // aside under a hidden name, the new file renamed into place, and on a
  // failure the target put back. True once the new file is in place;
  // `refusal` is the direct rename's errno.
  bool ReplaceInSteps(int refusal);
  void Discard();
  void RemoveTemporaryFile();
  void CloseFolder();
  // Keeps the first failure's call and errno (0: the call alone is the reason)
  // and makes every later Write() and Commit() fail. Always false.
  bool Fail(const char* call, int error);
  bool Stopped() const { return stop_ != nullptr && stop_->Raised(); }

  // Links the unnamed file into the folder: as the target where there is
  // none, else under a hidden name (tempPath_) for the rename over it. False
  // only when neither works.
  bool LinkUnnamedFile(bool& inPlace);
  std::string HiddenName(const char* suffix) const;

  int fd_ = -1;
  bool unnamed_ = false;  // an O_TMPFILE file, kept open until it is linked
  std::string owner_;
  DescriptorSink sink_;  // the bytes into fd_, and the first failure of any step
  Durability durability_ = Durability::Durable;
  std::string targetPath_;
  std::string tempPath_;
  bool finished_ = false;
  int folderFd_ = -1;      // the temporary file's folder, wherever it may have moved
  std::string asideName_;  // the replaced file's hidden name while ReplaceInSteps works
  const StopFlag* stop_ = nullptr;
};

}  // namespace ulvenar
