// The run's messages as a RecordingHost or ScriptedHost records them ("Kind
// Buttons: text"), for tests that compare what a run said.
#pragma once

#include <string>

namespace ulvenar::test {

inline std::string OverwriteQuestion(const std::string& sample) {
  return "Confirmation YesNo: Some output files already exist, such as \"" + sample +
         "\", do you want to overwrite it?";
}
inline std::string DecoderFailure(const std::string& source) {
  return "Error Ok: Failed to open the file \"" + source + "\", unknown format or damaged.";
}
inline std::string OutputFailure(const std::string& source) {
  return "Error Ok: Failed to create the output file from \"" + source + "\".";
}
inline std::string Summary(int count) {
  return "Information Ok: Successfully convert " + std::to_string(count) + " file(s).";
}

}  // namespace ulvenar::test
