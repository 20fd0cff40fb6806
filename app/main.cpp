// Ulvenar: converts Canon raw photographs into JPEG, GIF, PNG, TIFF and BMP.
// One window; no command line, no settings, no stored state.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "AppIcon.h"
#include "ConvertForms.h"
#include "DecoderSandbox.h"
#include "QtPlatform.h"
#include "TerminationSignals.h"
#include "TiffLoader.h"

int main(int argc, char* argv[]) {
  ulvenar::SilenceTiffMessages();
#ifdef NDEBUG
  const bool reportSandbox = std::getenv("ULVENAR_REPORT_SANDBOX") != nullptr;
#else
  const bool reportSandbox = true;
#endif
  // For whoever checks a machine; the user is never told.
  if (reportSandbox) std::fprintf(stderr, "ulvenar: %s\n", ulvenar::DescribeDecoderProtections().c_str());
  QApplication application(argc, argv);
  // Wayland compositors find the window's desktop entry, and with it its icon, by this id.
  QGuiApplication::setDesktopFileName(QStringLiteral(ULVENAR_APP_ID));
  QApplication::setWindowIcon(ulvenar::LoadAppIcon());
  const ulvenar::StopToken& stop = ulvenar::QuitOnTerminationSignals();
  try {
    ulvenar::QtPlatform platform;
    ulvenar::TConvertForm convertForm(platform, stop, ulvenar::ProgramRunSetup());
    convertForm.show();
    // A signal answered before the event loop runs would be forgotten by it
    // (exec starts afresh): such a request ends the program here.
    if (stop.Requested()) return 0;
    return QApplication::exec();
  } catch (const std::exception& error) {
    // Only the window's construction gets here; its handlers catch for themselves.
    QMessageBox::critical(nullptr, QString::fromLatin1(ulvenar::kApplicationTitle), QString::fromUtf8(error.what()));
    return 1;
  }
}
