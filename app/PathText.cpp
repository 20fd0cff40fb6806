/*
 * Converts paths between QString and std::string with QFile's encoding, passing the byte count
 * explicitly when decoding.
 */
#include "PathText.h"

#include <QFile>

namespace ulvenar {

std::string ToLocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FromLocalPath(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace ulvenar
