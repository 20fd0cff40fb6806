// A folder of small raw files made once for a group of tests, with what the
// bundled decoder itself makes of each: the pictures the outputs are held to.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace ulvenar::e2e {

struct RawScene {
  const char* name;
  int width;
  int height;
  std::uint32_t seed;
};

class RawFolder {
 public:
  // Writes each scene as a raw file (PhotoLikeScene) and decodes it once.
  // Extra files that are not raws can be named in `others` (written with a line of text).
  RawFolder(const std::vector<RawScene>& scenes, const std::vector<std::string>& others = {});

  QString Folder() const { return QString::fromStdString(files_.Path()); }
  QString Path(const std::string& name) const { return QString::fromStdString(files_.File(name)); }
  // The decoder's picture of the raw file at `path`.
  const QImage& Reference(const QString& path) const { return references_.at(path); }

 private:
  test::TempDir files_;
  test::TempDir work_;
  std::map<QString, QImage> references_;
};

}  // namespace ulvenar::e2e
