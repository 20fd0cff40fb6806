// The one way any writer puts bytes on disk. Bytes go to a fresh temporary
// file beside the target (same folder, so the final rename is atomic); every
// write and the close are checked, and only Commit() renames the temporary file
// over the target. Whatever goes wrong, the target is either the complete new
// file or exactly what it was before, and no temporary file is left behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ByteSink.h"

namespace ulvenar {

class OutputFile final : public ByteSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile() override;

  // Creates the temporary file in the target's folder. False when that folder
  // does not exist or cannot be written.
  bool Open(const std::string& targetPath);
  bool Write(const void* data, std::size_t size) override;
  // Flushes, closes and renames into place; false (and the temporary file
  // removed, the target untouched) if any step failed or any write had failed.
  bool Commit();

  const std::string& TemporaryPath() const { return tempPath_; }

 private:
  bool Flush();
  void Discard();

  int fd_ = -1;
  bool failed_ = false;
  std::string targetPath_;
  std::string tempPath_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace ulvenar
