// ulvenar-write-output-probe durable|scratch TARGET
//
// Writes one short line to TARGET through OutputFile with the durability
// given, and nothing else, so that a test can watch its system calls from
// outside (under strace). Exit status 0 when Commit() succeeded, 1 when any
// step failed, 2 for a wrong command line.
#include <cstring>

#include "OutputFile.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ulvenar::Durability durability;
  if (std::strcmp(argv[1], "durable") == 0) {
    durability = ulvenar::Durability::Durable;
  } else if (std::strcmp(argv[1], "scratch") == 0) {
    durability = ulvenar::Durability::Scratch;
  } else {
    return 2;
  }
  ulvenar::OutputFile output;
  static const char kLine[] = "written by the probe\n";
  if (!output.Open(argv[2], durability) || !output.Write(kLine, sizeof kLine - 1)) return 1;
  return output.Commit() ? 0 : 1;
}
