// Feeds arbitrary bytes to the TIFF loader through a file, as the decoder's
// TIFF reaches it. Any outcome but a bitmap or TiffLoadError is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TiffLoader.h"

namespace {

std::string ScratchPath() {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/ulvenar-fuzz-" + std::to_string(getpid()) + ".tiff";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = ScratchPath();
  // Read through a descriptor, as the writer program is handed its TIFF.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  try {
    ulvenar::Bitmap bitmap = ulvenar::LoadTiffBitmap(fd, path);
    // Touch the first and last pixel so a short or misplaced read is caught by ASan.
    volatile std::uint8_t sink = bitmap.Data()[0] ^ bitmap.Data()[bitmap.ByteCount() - 1];
    (void)sink;
  } catch (const ulvenar::TiffLoadError&) {}
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}
