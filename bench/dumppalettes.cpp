// ulvenar-dump-palettes sixteen|halftone
//
// Prints one of the BMP writer's fixed colour tables as a binary PPM, one
// pixel per entry in entry order, so that other tools (GraphicsMagick's -map)
// can be given exactly the colours our 4- and 8-bit files use.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Palettes.h"

int main(int argc, char** argv) {
  const std::vector<ulvenar::Rgb>* palette = nullptr;
  if (argc == 2 && std::strcmp(argv[1], "sixteen") == 0) palette = &ulvenar::SixteenColourPalette();
  if (argc == 2 && std::strcmp(argv[1], "halftone") == 0) palette = &ulvenar::HalftonePalette();
  if (palette == nullptr) {
    std::fprintf(stderr, "usage: ulvenar-dump-palettes sixteen|halftone\n");
    return 2;
  }
  std::printf("P6\n%zu 1\n255\n", palette->size());
  for (const ulvenar::Rgb& entry : *palette) {
    const unsigned char rgb[3] = {entry.red, entry.green, entry.blue};
    std::fwrite(rgb, 1, sizeof rgb, stdout);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
