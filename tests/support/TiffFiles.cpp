/*
 * Opens files by name and passes their descriptors to the imaging library, closing each when the
 * call ends. WriteFromTiffFile must write, flush and commit in that order, and a failure at one
 * step skips those after it.
 */
#include "TiffFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include "DescriptorSink.h"
#include "OutputFile.h"
#include "TiffLoader.h"

namespace ulvenar::test {
namespace {

// Holds -1 when the open failed, so callers check Fd() before using it.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Bitmap LoadTiffFile(const std::string& path) {
  const OpenFile tiff(path);
  if (tiff.Fd() < 0) throw TiffLoadError("Unable to open file '" + path + "'");
  return LoadTiffBitmap(tiff.Fd(), path);
}

bool TiffFileIsComplete(const std::string& path) {
  const OpenFile tiff(path);
  return tiff.Fd() >= 0 && TiffIsComplete(tiff.Fd());
}

WriteResult WriteFromTiffFile(const std::string& tiffPath, const std::string& outputPath, const TiffWriter& write) {
  const OpenFile tiff(tiffPath);
  if (tiff.Fd() < 0) return WriteResult::LoadFailed("Unable to open file '" + tiffPath + "'");
  OutputFile output;
  if (!output.Open(outputPath)) return WriteResult::SinkFailed(output.FailureReason());
  DescriptorSink sink(output.Descriptor());
  WriteResult result = write(tiff.Fd(), tiffPath, sink);
  // The sink may still hold bytes after a successful write, and they must reach the file before
  // Commit.
  if (result && !sink.Flush()) result = WriteResult::SinkFailed();
  // A reason the writer gave itself is kept; only an empty one is filled from the sink.
  if (result.status() == WriteStatus::SinkFailed && result.reason().empty())
    result = WriteResult::SinkFailed(sink.FailureReason());
  if (result && !output.Commit()) result = WriteResult::SinkFailed(output.FailureReason());
  return result;
}

}  // namespace ulvenar::test
