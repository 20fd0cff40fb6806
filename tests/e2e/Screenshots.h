// Pictures of the whole virtual screen, taken while a test runs, for a person
// to look at afterwards. They go to $ULVENAR_E2E_SCREENSHOTS (the build sets
// it to a folder beside the test) or else to ulvenar-e2e-screenshots in the
// temporary folder, named after the running test and the moment.
#pragma once

#include <QString>

namespace ulvenar::e2e {

// Saves the screen as "<suite>.<test>-<moment>.png" and returns the path;
// empty when the screen could not be grabbed or saved.
QString TakeScreenshot(const QString& moment);

}  // namespace ulvenar::e2e
