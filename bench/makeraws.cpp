// ulvenar-make-raws FOLDER COUNT WIDTH HEIGHT
//
// Writes COUNT decodable raw files FOLDER/IMG_0001.CR2 ... of WIDTH x HEIGHT
// pixels, each a different photo-like scene (the seed is the file's number),
// with the fixtures the tests use. Exit status: 0 written, 1 a file could not
// be written, 2 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "RawFixture.h"

int main(int argc, char** argv) {
  const int count = argc == 5 ? std::atoi(argv[2]) : 0;
  const int width = argc == 5 ? std::atoi(argv[3]) : 0;
  const int height = argc == 5 ? std::atoi(argv[4]) : 0;
  if (count < 1 || count > 9999 || width < 22 || height < 22) {
    std::fprintf(stderr, "usage: ulvenar-make-raws FOLDER COUNT WIDTH HEIGHT (the decoder needs 22 x 22 at least)\n");
    return 2;
  }
  try {
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/IMG_%04d.CR2", i);
      ulvenar::test::WriteRawFixture(argv[1] + std::string(name),
                                     ulvenar::test::PhotoLikeScene(width, height, static_cast<std::uint32_t>(i)));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ulvenar-make-raws: %s\n", error.what());
    return 1;
  }
  return 0;
}
