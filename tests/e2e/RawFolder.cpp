/*
 * Fills one folder with raw files and text decoys, and decodes each raw in a second folder, so the
 * decoder's working files never mix with the inputs.
 */
#include "RawFolder.h"

#include "Pictures.h"
#include "RawFixture.h"

namespace ulvenar::e2e {

RawFolder::RawFolder(const std::vector<RawScene>& scenes, const std::vector<std::string>& others) {
  for (const RawScene& scene : scenes) {
    const std::string path = files_.File(scene.name);
    test::WriteRawFixture(path, test::PhotoLikeScene(scene.width, scene.height, scene.seed));
    // Path() builds the same string, so Reference(Path(name)) finds this entry.
    references_[QString::fromStdString(path)] = DecodeWithBundledDecoder(path, work_.Path());
  }
  for (const std::string& name : others) test::WriteFileText(files_.File(name), "not a raw file\n");
}

}  // namespace ulvenar::e2e
