// The scripted window of the tests: a ScriptedHost that fails the running
// test when the pipeline asks a question the test did not script. The only
// piece of the support code that links GoogleTest.
#pragma once

#include <string>

#include "ScriptedHost.h"

namespace ulvenar::test {

class RecordingHost : public ScriptedHost {
 protected:
  void OnUnscriptedQuestion(const std::string& text) override;
};

}  // namespace ulvenar::test
