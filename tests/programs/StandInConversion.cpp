// ulvenar-stand-in-conversion APP_DIR FORMAT OUTPUT_FOLDER RAW...
//
// One conversion run, as the Convert button runs it, with the stand-in
// decoder in APP_DIR (taken as it is, and run free: it is a shell script) and
// the build's writer program beside it: for tests that watch the run from
// outside its process (strace). Prints each message box, then "done".
// Exit status: 0 the run ended, 2 bad arguments.
#include <cstdio>
#include <string>

#include "ConversionRun.h"
#include "OutputFormats.h"
#include "ScriptedHost.h"
#include "StandInDecoder.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: ulvenar-stand-in-conversion APP_DIR FORMAT OUTPUT_FOLDER RAW...\n");
    return 2;
  }
  const std::string appDir = std::string(argv[1]) + "/";
  const ulvenar::OutputFormat* format = ulvenar::FormatNamed(argv[2]);
  if (format == nullptr) return 2;
  ulvenar::test::ScriptedHost host;
  host.formatIndex = ulvenar::FormatIndexOf(*format);
  host.folderText = argv[3];
  for (int arg = 4; arg < argc; ++arg) host.rows.push_back(argv[arg]);
  {
    ulvenar::ConversionRun run(host, host, appDir, host.stop,
                               ulvenar::test::StandInRunOptions(ulvenar::test::SignatureOfFile(appDir + "dcraw")));
    run.ConvertButtonClick(host.Inputs());
  }
  for (const std::string& message : host.messages) std::printf("%s\n", message.c_str());
  std::printf("done\n");
  return 0;
}
