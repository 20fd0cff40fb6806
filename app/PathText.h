// The window keeps paths and texts as QString; the conversion pipeline keeps
// them as the file system's bytes in std::string. These two convert at the edge.
#pragma once

#include <QString>
#include <string>

namespace ulvenar {

// A path as the file system spells it (QFile::encodeName).
std::string ToLocalPath(const QString& path);
// The reverse of ToLocalPath; also used for message texts built from paths.
QString FromLocalPath(const std::string& path);

}  // namespace ulvenar
