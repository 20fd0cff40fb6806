// What one press of Convert works through. The window hands over its inputs
// as they stand (RunInputs); the run reads them once, and after its checks
// fixes the plan: the rows, the format's row of the table, the output paths.
#pragma once

#include <string>
#include <vector>

namespace ulvenar {

struct OutputFormat;  // a row of the table (OutputFormats.h)

struct RunInputs {
  std::vector<std::string> rows;  // the source paths, in list order
  int formatIndex = 0;            // the chosen item of the format group
  std::string folderText;         // the folder edit's text, untrimmed
};

struct RunPlan {
  std::vector<std::string> sources;  // in row order
  const OutputFormat* format = nullptr;
  std::vector<std::string> outputs;  // each row's output path
};

}  // namespace ulvenar
