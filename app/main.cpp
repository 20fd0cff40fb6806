// Ulvenar: converts Canon raw photographs into JPEG, GIF, PNG, TIFF and BMP.
// One window; no command line, no settings, no stored state.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "AppIcon.h"
#include "ConversionRun.h"
#include "ConvertForms.h"
#include "PrivateTempFolder.h"
#include "QtPlatform.h"
#include "QuitOnSignals.h"
#include "Readiness.h"
#include "SandboxSelfCheck.h"
#include "TiffLoader.h"

namespace {

// There is no window yet to keep painting: a plain wait.
void WaitBriefly(const std::vector<int>& descriptors) {
  ulvenar::WaitUntilReadable(descriptors, std::chrono::milliseconds(15));
}

}  // namespace

int main(int argc, char* argv[]) {
  ulvenar::SilenceTiffMessages();
#ifdef NDEBUG
  const bool reportSandbox = std::getenv("ULVENAR_REPORT_SANDBOX") != nullptr;
#else
  const bool reportSandbox = true;
#endif
  QApplication application(argc, argv);
  // Wayland compositors find the window's desktop entry, and with it its icon, by this id.
  QGuiApplication::setDesktopFileName(QStringLiteral(ULVENAR_APP_ID));
  QApplication::setWindowIcon(ulvenar::LoadAppIcon());
  const ulvenar::StopToken& stop = ulvenar::QuitOnTerminationSignals();
  try {
    ulvenar::RunSetup setup = ulvenar::ProgramRunSetup();
    // For whoever checks a machine (the user is never told): the session's
    // self-check made now, and what it leaves in force for every decoder.
    // Not a decoder that fails the check: the first Convert then says so.
    if (reportSandbox && ulvenar::BundledProgramsAreGenuine(setup.appDir, setup.options)) {
      const ulvenar::PrivateTempFolder scratch;
      setup.options.checkedSandbox = ulvenar::CheckSandbox(setup.appDir + "dcraw", setup.appDir + "ulvenar-writer",
                                                           scratch.Path(), setup.options.sandbox, stop, WaitBriefly);
      std::fprintf(stderr, "ulvenar: %s (self-check %lld ms)\n",
                   ulvenar::DescribeSandbox(*setup.options.checkedSandbox).c_str(),
                   static_cast<long long>(setup.options.checkedSandbox->took.count()));
    }
    ulvenar::QtPlatform platform;
    ulvenar::TConvertForm convertForm(platform, stop, std::move(setup));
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
