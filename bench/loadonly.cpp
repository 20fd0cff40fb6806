// ulvenar-loadonly INPUT.tiff
//
// Our TIFF load alone, as a whole process: LoadTiffBitmap and exit. Its wall
// time and peak memory are compared with ulvenar-loadfloor. Exit status: 0
// loaded, 1 the loader refused the file, 2 bad arguments.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "TiffLoader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ulvenar-loadonly INPUT.tiff\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  try {
    const ulvenar::Bitmap bitmap = ulvenar::LoadTiffBitmap(fd, argv[1]);
    std::printf("%dx%d\n", bitmap.Width(), bitmap.Height());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ulvenar-loadonly: %s\n", error.what());
    return 1;
  }
  return 0;
}
