// What the desktop was asked to open during the tests. E2eMain puts a
// stand-in xdg-open first on PATH; Qt's QDesktopServices runs it, detached,
// with the encoded address, and it adds that address as a line to the file
// named by $ULVENAR_E2E_OPEN_LOG.
#pragma once

#include <QStringList>

namespace ulvenar::e2e {

inline constexpr const char* kOpenLogVariable = "ULVENAR_E2E_OPEN_LOG";

// Forgets everything opened so far.
void ClearOpenLog();

// The local files asked for so far, in order, as paths.
QStringList OpenedFiles();

// Waits (the opener runs as a separate process) until at least `count` files
// were asked for, or the bound passes; returns what was asked for by then.
QStringList WaitForOpenedFiles(int count, int boundMs = 60000);

}  // namespace ulvenar::e2e
