#include "ShellOpenLog.h"

#include <QFile>
#include <QTest>
#include <QUrl>

namespace ulvenar::e2e {
namespace {

QString LogPath() { return qEnvironmentVariable(kOpenLogVariable); }

}  // namespace

void ClearOpenLog() { QFile::remove(LogPath()); }

QStringList OpenedFiles() {
  QFile log(LogPath());
  if (!log.open(QIODevice::ReadOnly)) return {};
  QStringList files;
  for (const QByteArray& line : log.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QUrl address = QUrl::fromEncoded(line);
    // Anything but a local file shows as itself, so a wrong kind of address fails the comparison.
    files << (address.isLocalFile() ? address.toLocalFile() : QString::fromUtf8(line));
  }
  return files;
}

QStringList WaitForOpenedFiles(int count, int boundMs) {
  (void)QTest::qWaitFor([count] { return OpenedFiles().size() >= count; }, boundMs);
  return OpenedFiles();
}

}  // namespace ulvenar::e2e
